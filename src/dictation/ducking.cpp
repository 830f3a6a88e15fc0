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

// The entry `s` comes back from: its own, else the first of its process.
const DuckedVolume* entry_for(const std::vector<DuckedVolume>& entries, const audio::PlaybackStream& s) {
  const DuckedVolume* first = nullptr;
  for (const DuckedVolume& d : entries) {
    if (d.process_id != s.pid) continue;
    if (d.stream_index == s.stream_index) return &d;
    if (!first && s.pid) first = &d;
  }
  return first;
}

// The volumes for `s`, a stream of a process not lowered that the server started at the lowered volume it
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
    if (s.volumes != fitted(audio::scaled_volumes(d.volumes, kDuckFactor), s.volumes.size())) continue;
    if (first->remembered && !first->remembered->volumes.empty())
      return fitted(first->remembered->volumes, s.volumes.size());
    return fitted(d.volumes, s.volumes.size());
  }
  return std::nullopt;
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
    for (const audio::PlaybackStream& s : streams.value()) {
      if (const DuckedVolume* d = entry_for(entries, s))
        (void)audio.set_playback_volumes(s.stream_index, fitted(d->volumes, s.volumes.size()));
      else if (auto start = start_volumes_for(entries, s))
        (void)audio.set_playback_volumes(s.stream_index, *start);
    }
  // After the streams, whose new volumes the server saves too. The first entry of a key holds what the
  // server remembered before any lowering.
  std::set<std::string> done;
  for (const DuckedVolume& d : entries) {
    if (d.restore_key.empty() || !done.insert(d.restore_key).second) continue;
    if (d.remembered) (void)audio.set_remembered_volume(*d.remembered);
    else (void)audio.forget_remembered_volume(d.restore_key);
  }
}

fs::path ducked_record_path(shell::Shell& shell) { return shell.data_dir() / kDuckedRecordName; }

std::string ducked_record_json(const std::vector<DuckedVolume>& entries) {
  nlohmann::ordered_json streams = nlohmann::ordered_json::array();
  for (const DuckedVolume& d : entries) {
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
  doc["streams"] = std::move(streams);
  return doc.dump();
}

Result<std::vector<DuckedVolume>> parse_ducked_record(const std::string& text) {
  try {
    nlohmann::json doc = nlohmann::json::parse(text);
    std::vector<DuckedVolume> out;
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
    return out;
  } catch (const std::exception& ex) {
    return make_error(ex.what());
  }
}

void remember_ducked(shell::Shell& shell, const std::vector<DuckedVolume>& entries) {
  if (entries.empty()) return;
  std::lock_guard<std::mutex> l(g_ducked_mu);
  g_ducked.insert(g_ducked.end(), entries.begin(), entries.end());
  std::error_code ec;
  fs::create_directories(shell.data_dir(), ec);
  auto written = write_file_atomically(ducked_record_path(shell), ducked_record_json(g_ducked), 0600);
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
    auto entries = parse_ducked_record(text.value());
    if (entries.ok()) {
      restore_volumes(audio, entries.value());
      log_line("dictation: gave back " + std::to_string(entries.value().size()) +
               " volume(s) lowered by an earlier run");
    } else {
      log_line("dictation: unreadable record of lowered volumes: " + entries.error().text);
    }
  }
  fs::remove(path, ec);
}

}  // namespace parlavine::dictation
