// Push-to-talk dictation's state machine. The keyboard listener reports each press and release of the
// shortcut; holding records, releasing hands the recording to processing, a tap shorter than 350 ms turns
// the dictation hands-free (the next press ends it, or 300 s). Other programs' sound is lowered to 20 %
// while a dictation records.
//
// Threads: the keyboard listener calls handle_dictation_key for one key event after another, in order, on
// its event worker; other callers may overlap it (a release during a press's set-up is kept for the
// session it sets up). The session lock is held only for the table look-up and the slot's changes.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace parlavine::shell {
class Shell;
}

namespace parlavine::dictation {

inline constexpr auto kTapLimit = std::chrono::milliseconds(350);
inline constexpr auto kHandsFreeLimit = std::chrono::seconds(300);
inline constexpr const char* kListeningDetail = "Listening… release to write";
inline constexpr const char* kHandsFreeDetail = "Hands-free: press the shortcut again to finish";
inline constexpr const char* kStillWritingDetail = "Still writing the last one…";

// A press (released = false) or a release (true) of the dictation shortcut.
void handle_dictation_key(shell::Shell& shell, bool released);

// Start-up, once, after the dictation env is installed: gives back the volumes a crashed earlier run left
// lowered and removes its record. Quick and silent.
void restore_ducked_volumes_at_start(shell::Shell& shell);

// "Getting dictation ready…" with the download's percent (" 42%") when one runs, then
// " One-time download, then it just works.".
std::string not_ready_detail(std::optional<double> download_percent);

}  // namespace parlavine::dictation
