// Lowering other programs' sound while a dictation records: each playback stream of another process on the
// default output device goes to 20 % of its amplitude; when the recording stops the streams that were
// lowered get their volumes back, so does a stream of a lowered process or program that the server started
// at the lowered volume (it saves a lowered volume as the program's own and hands it to the program's next
// stream), and what the server remembered for the program is put back as it was. A stream that was silent
// (volume 0) is neither lowered nor raised. While anything is lowered, the list is also kept in the data
// folder (dictation-ducked.json, replaced atomically) with this boot's id and the audio server's identity,
// so a start after a crash can give the volumes back: all of them on the same boot and server, else only
// what goes by the programs' keys (stream indexes and process ids are then another's): streams under a
// lowered program's key at exactly its lowered volume, and the server's remembered volumes.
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
// Gives back the lowered streams' volumes: a stream still there as the same stream (index and process) gets
// its own; a stream of a lowered process at exactly one of its lowered volumes (the server's memory gave it
// that) gets that stream's earlier volume; a stream of another process under a lowered program's key at
// exactly the lowered volume gets the key's earlier remembered volume, else the lowered stream's. Another
// channel layout gets the loudest channel's volume on every channel. Every other stream is left alone.
// Then puts back the server's remembered entry of each lowered program (restore_remembered_volumes).
// Failures are ignored.
void restore_volumes(audio::AudioSystem& audio, const std::vector<DuckedVolume>& entries);
// Only the server's remembered entries of the lowered programs: each key's earlier entry, or none.
void restore_remembered_volumes(audio::AudioSystem& audio, const std::vector<DuckedVolume>& entries);

// Where a record was written: this boot and this run of the audio server. Empty fields are unknown (a
// record of an earlier version, an audio server that didn't answer), and an unknown origin matches none.
struct DuckedOrigin {
  std::string boot_id;       // proc::boot_id()
  std::string audio_server;  // AudioSystem::server_identity()
  bool same_as(const DuckedOrigin& other) const {
    return !boot_id.empty() && !audio_server.empty() && boot_id == other.boot_id &&
           audio_server == other.audio_server;
  }
};
DuckedOrigin current_origin(audio::AudioSystem& audio);

struct DuckedRecord {
  DuckedOrigin origin;
  std::vector<DuckedVolume> entries;
};

// The process-wide list: append a start's entries (and write the record, with `audio`'s origin), take all
// of them (the caller restores them, then calls forget_ducked_record).
void remember_ducked(shell::Shell& shell, audio::AudioSystem& audio, const std::vector<DuckedVolume>& entries);
std::vector<DuckedVolume> take_ducked();
void forget_ducked_record(shell::Shell& shell);

// The record file's text and its reader (strict: a malformed record is an error; a record without its
// origin, as earlier versions wrote it, reads with an unknown one).
std::string ducked_record_json(const DuckedRecord& record);
Result<DuckedRecord> parse_ducked_record(const std::string& text);
std::filesystem::path ducked_record_path(shell::Shell& shell);

// Start-up: gives back the volumes an earlier run left lowered (the record file) through `audio`: all of
// them when the record is from this boot and this run of the server, else only by the programs' keys: a
// stream playing under a lowered program's key at exactly its lowered volume gets the key's earlier
// remembered volume (else the lowered stream's), and the server's remembered volumes are put back; every
// other stream is left alone. Then removes the file. Silent apart from a log line; does nothing without a
// record.
void restore_ducked_volumes_from_record(shell::Shell& shell, audio::AudioSystem& audio);

}  // namespace parlavine::dictation
