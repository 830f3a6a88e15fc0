#include "dictation/ducking.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file_read.h"
#include "base/file_write.h"
#include "base/log.h"
#include "platform/audio/audio.h"
#include "platform/proc/proc.h"
#include "platform/shell/shell.h"

namespace parlavine::dictation {
namespace {

namespace fs = std::filesystem;

std::mutex g_ducked_mu;
std::vector<DuckedVolume> g_ducked;  // under g_ducked_mu

bool audible(const std::vector<uint32_t>& volumes) {
  return std::any_of(volumes.begin(), volumes.end(), [](uint32_t v) { return v > 0; });
}

// The volumes for a stream of `channels` channels from the ones recorded for its process.
std::vector<uint32_t> fitted(const std::vector<uint32_t>& recorded, size_t channels) {
  if (recorded.size() == channels || recorded.empty() || channels == 0) return recorded;
  return std::vector<uint32_t>(channels, *std::max_element(recorded.begin(), recorded.end()));
}

// Whether `s` plays at exactly the volume `d`'s stream was lowered to (in `s`'s channel layout). A silent
// stream never does.
bool at_lowered_volume(const DuckedVolume& d, const audio::PlaybackStream& s) {
  const std::vector<uint32_t> lowered = fitted(audio::scaled_volumes(d.volumes, kDuckFactor), s.volumes.size());
  return audible(lowered) && s.volumes == lowered;
}

// The volumes for `s`, a stream of no lowered process that the server started at the lowered volume it
// saved under a lowered program's key (a new player of the program, opened during the lowering): what it
// would have started with, the key's earlier remembered volume, else the lowered stream's. Streams at any
// other volume were set by someone else and are left alone.
std::optional<std::vector<uint32_t>> start_volumes_for(const std::vector<DuckedVolume>& entries,
                                                       const audio::PlaybackStream& s) {
  if (s.restore_key.empty()) return std::nullopt;
  const DuckedVolume* first = nullptr;  // holds what the server remembered before any lowering
  for (const DuckedVolume& d : entries) {
    if (d.restore_key != s.restore_key) continue;
    if (!first) first = &d;
    if (!at_lowered_volume(d, s)) continue;
    if (first->remembered && !first->remembered->volumes.empty())
      return fitted(first->remembered->volumes, s.volumes.size());
    return fitted(d.volumes, s.volumes.size());
  }
  return std::nullopt;
}

// Only the streams that start_volumes_for gives a volume: those under a lowered program's key at exactly
// its lowered volume. Every other stream is left alone.
void restore_start_volumes(audio::AudioSystem& audio, const std::vector<DuckedVolume>& entries) {
  auto streams = audio.playback_streams();
  if (!streams.ok()) return;
  for (const audio::PlaybackStream& s : streams.value())
    if (auto volumes = start_volumes_for(entries, s)) (void)audio.set_playback_volumes(s.stream_index, *volumes);
}

// The volumes `s` comes back to, or none when it is left alone: a lowered stream gets its own; a stream of
// a lowered process at one of its lowered volumes (a stream it reopened, which the server started with the
// volume it saved) gets that stream's; then a new player of a lowered program (start_volumes_for). Anything
// else, a stream that was silent when the others were lowered included, keeps its volume.
std::optional<std::vector<uint32_t>> restored_volumes(const std::vector<DuckedVolume>& entries,
                                                      const audio::PlaybackStream& s) {
  for (const DuckedVolume& d : entries)
    if (d.stream_index == s.stream_index && d.process_id == s.pid) return fitted(d.volumes, s.volumes.size());
  if (s.pid)
    for (const DuckedVolume& d : entries)
      if (d.process_id == s.pid && at_lowered_volume(d, s)) return fitted(d.volumes, s.volumes.size());
  return start_volumes_for(entries, s);
}

nlohmann::ordered_json remembered_json(const audio::RememberedVolume& r) {
  nlohmann::ordered_json e;
  e["channel_map"] = r.channel_map;
  e["volumes"] = r.volumes;
  e["device"] = r.device;
  e["muted"] = r.muted;
  return e;
}

audio::RememberedVolume remembered_from(const std::string& key, const nlohmann::json& e) {
  audio::RememberedVolume r;
  r.key = key;
  r.channel_map = e.at("channel_map").get<std::string>();
  r.volumes = e.at("volumes").get<std::vector<uint32_t>>();
  r.device = e.at("device").get<std::string>();
  r.muted = e.at("muted").get<bool>();
  return r;
}

}  // namespace

std::vector<DuckedVolume> duck_other_streams(audio::AudioSystem& audio) {
  std::vector<DuckedVolume> out;
  auto streams = audio.playback_streams();
  if (!streams.ok()) return out;
  auto remembered = audio.remembered_volumes();  // before lowering: the server saves the lowered volumes
  for (const audio::PlaybackStream& s : streams.value()) {
    if (!audible(s.volumes)) continue;  // muted or at zero: left alone
    if (!audio.set_playback_volumes(s.stream_index, audio::scaled_volumes(s.volumes, kDuckFactor)).ok()) continue;
    DuckedVolume d;
    d.stream_index = s.stream_index;
    d.process_id = s.pid;
    d.volumes = s.volumes;
    if (remembered.ok() && !s.restore_key.empty()) {
      d.restore_key = s.restore_key;
      for (const audio::RememberedVolume& r : remembered.value())
        if (r.key == s.restore_key) {
          d.remembered = r;
          break;
        }
    }
    out.push_back(std::move(d));
  }
  return out;
}

void restore_volumes(audio::AudioSystem& audio, const std::vector<DuckedVolume>& entries) {
  if (entries.empty()) return;
  auto streams = audio.playback_streams();
  if (streams.ok())
    for (const audio::PlaybackStream& s : streams.value())
      if (auto volumes = restored_volumes(entries, s)) (void)audio.set_playback_volumes(s.stream_index, *volumes);
  // After the streams, whose new volumes the server saves too.
  restore_remembered_volumes(audio, entries);
}

void restore_remembered_volumes(audio::AudioSystem& audio, const std::vector<DuckedVolume>& entries) {
  // The first entry of a key holds what the server remembered before any lowering.
  std::set<std::string> done;
  for (const DuckedVolume& d : entries) {
    if (d.restore_key.empty() || !done.insert(d.restore_key).second) continue;
    if (d.remembered) (void)audio.set_remembered_volume(*d.remembered);
    else (void)audio.forget_remembered_volume(d.restore_key);
  }
}

DuckedOrigin current_origin(audio::AudioSystem& audio) {
  DuckedOrigin origin;
  origin.boot_id = proc::boot_id();
  auto server = audio.server_identity();
  if (server.ok()) origin.audio_server = server.value();
  return origin;
}

fs::path ducked_record_path(shell::Shell& shell) { return shell.data_dir() / kDuckedRecordName; }

std::string ducked_record_json(const DuckedRecord& record) {
  nlohmann::ordered_json streams = nlohmann::ordered_json::array();
  for (const DuckedVolume& d : record.entries) {
    nlohmann::ordered_json e;
    e["stream_index"] = d.stream_index;
    e["process_id"] = d.process_id ? nlohmann::ordered_json(*d.process_id) : nlohmann::ordered_json(nullptr);
    e["volumes"] = d.volumes;
    if (!d.restore_key.empty()) {
      e["restore_key"] = d.restore_key;
      e["remembered"] = d.remembered ? remembered_json(*d.remembered) : nlohmann::ordered_json(nullptr);
    }
    streams.push_back(std::move(e));
  }
  nlohmann::ordered_json doc;
  doc["boot_id"] = record.origin.boot_id;
  doc["audio_server"] = record.origin.audio_server;
  doc["streams"] = std::move(streams);
  return doc.dump();
}

Result<DuckedRecord> parse_ducked_record(const std::string& text) {
  try {
    nlohmann::json doc = nlohmann::json::parse(text);
    DuckedRecord record;
    // Absent in the form of earlier versions: an unknown origin.
    if (doc.contains("boot_id")) record.origin.boot_id = doc.at("boot_id").get<std::string>();
    if (doc.contains("audio_server")) record.origin.audio_server = doc.at("audio_server").get<std::string>();
    std::vector<DuckedVolume>& out = record.entries;
    for (const nlohmann::json& e : doc.at("streams")) {
      DuckedVolume d;
      d.stream_index = e.at("stream_index").get<uint32_t>();
      if (!e.at("process_id").is_null()) d.process_id = e.at("process_id").get<uint32_t>();
      d.volumes = e.at("volumes").get<std::vector<uint32_t>>();
      if (e.contains("restore_key")) {  // absent in the form of earlier versions
        d.restore_key = e.at("restore_key").get<std::string>();
        if (!e.at("remembered").is_null()) d.remembered = remembered_from(d.restore_key, e.at("remembered"));
      }
      out.push_back(std::move(d));
    }
    return record;
  } catch (const std::exception& ex) {
    return make_error(ex.what());
  }
}

void remember_ducked(shell::Shell& shell, audio::AudioSystem& audio, const std::vector<DuckedVolume>& entries) {
  if (entries.empty()) return;
  DuckedOrigin origin = current_origin(audio);  // an audio call: before the lock
  std::lock_guard<std::mutex> l(g_ducked_mu);
  g_ducked.insert(g_ducked.end(), entries.begin(), entries.end());
  std::error_code ec;
  fs::create_directories(shell.data_dir(), ec);
  auto written =
      write_file_atomically(ducked_record_path(shell), ducked_record_json({std::move(origin), g_ducked}), 0600);
  if (!written.ok()) log_line("dictation: couldn't keep the lowered volumes: " + written.error().text);
}

std::vector<DuckedVolume> take_ducked() {
  std::lock_guard<std::mutex> l(g_ducked_mu);
  return std::exchange(g_ducked, {});
}

void forget_ducked_record(shell::Shell& shell) {
  std::lock_guard<std::mutex> l(g_ducked_mu);
  if (!g_ducked.empty()) return;  // a newer session lowered streams meanwhile: its record stays
  std::error_code ec;
  fs::remove(ducked_record_path(shell), ec);
}

void restore_ducked_volumes_from_record(shell::Shell& shell, audio::AudioSystem& audio) {
  fs::path path = ducked_record_path(shell);
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  auto text = read_file_bytes(path);
  if (text.ok()) {
    auto record = parse_ducked_record(text.value());
    if (!record.ok()) {
      log_line("dictation: unreadable record of lowered volumes: " + record.error().text);
    } else if (record.value().origin.same_as(current_origin(audio))) {
      restore_volumes(audio, record.value().entries);
      log_line("dictation: gave back " + std::to_string(record.value().entries.size()) +
               " volume(s) lowered by an earlier run");
    } else {
      // Another boot or another run of the server (or a record that doesn't say): its stream indexes and
      // process ids may now be other programs'. What is by program stays safe: a stream playing under a
      // lowered program's key at exactly the lowered volume (the server handed it the volume it saved), and
      // the server's remembered volumes.
      restore_start_volumes(audio, record.value().entries);
      restore_remembered_volumes(audio, record.value().entries);
      log_line("dictation: gave back the programs' volumes of a run before a restart of the system or the "
               "audio server");
    }
  }
  fs::remove(path, ec);
}

}  // namespace parlavine::dictation
