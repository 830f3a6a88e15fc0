// A stopped dictation's processing: wait for its capture, check that enough audio came in, turn it into
// text, paste it where the keyboard focus is, show the outcome in the pill and clear dictation_writing.
//
// Threads: process_dictation is the body of one detached processing thread per stopped session;
// paste_text runs on that thread (never on the GTK main loop).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "dictation/state.h"
#include "platform/desktop/desktop.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::dictation {

inline constexpr size_t kMinSamples = 8000;  // 0.5 s
inline constexpr const char* kNothingCaught = "Didn't catch anything. Hold the keys while you speak.";

// The speech-to-text step; tests replace it. Defaults to transcribe_dictation.
using Transcriber = std::function<Result<std::string>(shell::Shell&, std::span<const float>)>;
void set_transcriber_for_tests(Transcriber transcriber);

// Runs the whole processing; dictation_writing is cleared as the very last step on every path.
void process_dictation(shell::Shell& shell, std::shared_ptr<SampleBuffer> samples,
                       std::shared_ptr<CaptureHandle> capture);

// Puts `text` on the clipboard, waits (at most 1.5 s) until no modifier is held, sends Ctrl+V, waits 400 ms
// and gives the clipboard's earlier contents back, whatever their kind. When the focused window is a
// terminal (by its WM_CLASS), the text goes on the PRIMARY selection too, the keys are Shift+Insert and both
// selections get their earlier contents back. Errors: "Couldn't use the clipboard: " with the cause
// (nothing pasted; a selection already set gets its earlier contents back), or "Couldn't paste: " with the
// cause, in which case the text stays on the clipboard for the user to paste (PRIMARY gets its earlier
// contents back).
Result<void> paste_text(const std::string& text);

// Whether the window is a terminal emulator (by its WM_CLASS instance or class, in any case): one that
// pastes on Shift+Insert.
bool is_terminal_window(const desktop::WindowInfo& window);

}  // namespace parlavine::dictation
