// Lowering other programs' sound while a dictation records: each playback stream of another process on the
// default output device goes to 20 % of its amplitude; when the recording stops every stream of a lowered
// process (one it opened meanwhile too) gets the volumes back, so does a new process of a lowered program
// that the server started at the lowered volume, and what the server remembered for the program (it saves
// a lowered volume as the program's own) is put back as it was. While anything is
// lowered, the list is also kept in the data folder (dictation-ducked.json, replaced atomically), so a start
// after a crash can give the volumes back.
//
// Threads: any thread. The list's lock is never held across audio calls or together with the session lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

#include "platform/audio/audio.h"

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
  // The server's remembered entry for the stream's program: `restore_key` names it (empty: leave the
  // server's memory alone) and `remembered` is what it held before the lowering (none: no entry).
  std::string restore_key;
  std::optional<audio::RememberedVolume> remembered;
};

// Lowers every stream with a volume above 0 and answers the ones that were lowered. Audio failures only
// limit which streams change.
std::vector<DuckedVolume> duck_other_streams(audio::AudioSystem& audio);
// Sets every current stream of a process in `entries` back to the volumes first recorded for that process
// (a stream still there with its own entry gets exactly its own; another channel layout gets the loudest
// channel's volume on every channel); a stream of another process under a lowered program's key at exactly
// the lowered volume (the server's memory gave it that) gets the key's earlier remembered volume, else the
// lowered stream's. Then puts back the server's remembered entry of each lowered program. A stream without a
// process id comes back only as the same stream. Failures are ignored.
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
