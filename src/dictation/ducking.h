// Lowering other programs' sound while a dictation records: each playback stream of another process on the
// default output device goes to 20 % of its amplitude and gets its exact per-channel volumes back when the
// recording stops. While anything is lowered, the list is also kept in the data folder
// (dictation-ducked.json, replaced atomically), so a start after a crash can give the volumes back.
//
// Threads: any thread. The list's lock is never held across audio calls or together with the session lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace parlavine::audio {
class AudioSystem;
}
namespace parlavine::shell {
class Shell;
}

namespace parlavine::dictation {

inline constexpr double kDuckFactor = 0.2;
inline constexpr const char* kDuckedRecordName = "dictation-ducked.json";

struct DuckedVolume {
  uint32_t stream_index = 0;
  std::optional<uint32_t> process_id;
  std::vector<uint32_t> volumes;  // per channel, before lowering; at least one above 0
};

// Lowers every stream with a volume above 0 and answers the ones that were lowered. Audio failures only
// limit which streams change.
std::vector<DuckedVolume> duck_other_streams(audio::AudioSystem& audio);
// Sets each entry's stream, when it still exists with the same index and process, back to its volumes.
void restore_volumes(audio::AudioSystem& audio, const std::vector<DuckedVolume>& entries);

// The process-wide list: append a start's entries (and write the record), take all of them (the caller
// restores them, then calls forget_ducked_record).
void remember_ducked(shell::Shell& shell, const std::vector<DuckedVolume>& entries);
std::vector<DuckedVolume> take_ducked();
void forget_ducked_record(shell::Shell& shell);

// The record file's text and its reader (strict: a malformed record is an error).
std::string ducked_record_json(const std::vector<DuckedVolume>& entries);
Result<std::vector<DuckedVolume>> parse_ducked_record(const std::string& text);
std::filesystem::path ducked_record_path(shell::Shell& shell);

// Start-up: gives back the volumes an earlier run left lowered (the record file) through `audio`, then
// removes the file. Silent apart from a log line; does nothing without a record.
void restore_ducked_volumes_from_record(shell::Shell& shell, audio::AudioSystem& audio);

}  // namespace parlavine::dictation
