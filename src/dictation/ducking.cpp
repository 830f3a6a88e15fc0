#include "dictation/ducking.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file_read.h"
#include "base/log.h"
#include "base/os_error.h"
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

// Writes `text` beside `target`, flushes it to disk and renames it over the target.
Result<void> write_file_atomically(const fs::path& target, const std::string& text) {
  fs::path tmp = target;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return os_error(e);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return os_error(errno);
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return os_error(errno);
  return {};
}

}  // namespace

std::vector<DuckedVolume> duck_other_streams(audio::AudioSystem& audio) {
  std::vector<DuckedVolume> out;
  auto streams = audio.playback_streams();
  if (!streams.ok()) return out;
  for (const audio::PlaybackStream& s : streams.value()) {
    if (!audible(s.volumes)) continue;  // muted or at zero: left alone
    if (audio.set_playback_volumes(s.stream_index, audio::scaled_volumes(s.volumes, kDuckFactor)).ok())
      out.push_back({s.stream_index, s.pid, s.volumes});
  }
  return out;
}

void restore_volumes(audio::AudioSystem& audio, const std::vector<DuckedVolume>& entries) {
  if (entries.empty()) return;
  auto streams = audio.playback_streams();
  if (!streams.ok()) return;
  for (const DuckedVolume& d : entries) {
    for (const audio::PlaybackStream& s : streams.value()) {
      if (s.stream_index != d.stream_index || s.pid != d.process_id) continue;
      (void)audio.set_playback_volumes(s.stream_index, d.volumes);
      break;
    }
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
  auto written = write_file_atomically(ducked_record_path(shell), ducked_record_json(g_ducked));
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
