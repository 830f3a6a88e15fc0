// Test double of AudioSystem: capture streams fed from scripted sample blocks, a fixed client list, playback
// streams with the server's remembered volumes, the server's identity, and injectable failures.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/audio/audio.h"

namespace parlavine::audio {

class FakeAudioSystem final : public AudioSystem {
 public:
  // Per device: blocks handed out one per read(); when they run out, read() waits and gives nothing,
  // unless `fail_when_empty` is set, in which case it fails with that text (as a lost server when
  // `server_lost`). `default_changed_after` reads, the stream reports a new default device. Once
  // `raise_after` has passed since the open, read() calls `raise`, which throws.
  struct Script {
    std::deque<std::vector<float>> blocks;
    std::optional<std::string> open_error;
    std::optional<std::string> fail_when_empty;
    bool server_lost = false;
    std::optional<size_t> default_changed_after;
    std::optional<std::chrono::milliseconds> raise_after;
    std::function<void()> raise;
  };

  // The script of the device's next open; set_script replaces every queued one.
  void set_script(CaptureDevice device, Script script) {
    std::lock_guard<std::mutex> l(mu_);
    scripts_[static_cast<int>(device)] = {std::move(script)};
  }
  // Queues the script of a later open: each open takes the next script; once they run out, an open
  // gets a stream with no blocks.
  void add_script(CaptureDevice device, Script script) {
    std::lock_guard<std::mutex> l(mu_);
    scripts_[static_cast<int>(device)].push_back(std::move(script));
  }
  // Opens of the device so far, and the options of the last one.
  size_t opens(CaptureDevice device) {
    std::lock_guard<std::mutex> l(mu_);
    return opens_[static_cast<int>(device)];
  }
  CaptureOptions last_options(CaptureDevice device) {
    std::lock_guard<std::mutex> l(mu_);
    return last_options_[static_cast<int>(device)];
  }
  void set_clients(Result<std::vector<MicrophoneClient>> clients) {
    std::lock_guard<std::mutex> l(mu_);
    clients_ = std::move(clients);
  }

  Result<std::unique_ptr<CaptureStream>> open_capture(CaptureDevice device, CaptureOptions options) override {
    std::lock_guard<std::mutex> l(mu_);
    int d = static_cast<int>(device);
    ++opens_[d];
    last_options_[d] = options;
    Script s;
    if (!scripts_[d].empty()) {
      s = std::move(scripts_[d].front());
      scripts_[d].pop_front();
    }
    if (s.open_error) return make_error(*s.open_error);
    return std::unique_ptr<CaptureStream>(new Stream(std::move(s)));
  }
  Result<std::vector<MicrophoneClient>> microphone_clients() override {
    std::lock_guard<std::mutex> l(mu_);
    return clients_;
  }

  // Playback streams: a fixed list whose volumes set_playback_volumes changes; `playback_error` fails both.
  void set_playback(std::vector<PlaybackStream> streams) {
    std::lock_guard<std::mutex> l(mu_);
    playback_ = std::move(streams);
  }
  std::vector<PlaybackStream> playback() {
    std::lock_guard<std::mutex> l(mu_);
    return playback_;
  }
  void set_playback_error(std::optional<std::string> e) {
    std::lock_guard<std::mutex> l(mu_);
    playback_error_ = std::move(e);
  }
  Result<std::vector<PlaybackStream>> playback_streams() override {
    std::lock_guard<std::mutex> l(mu_);
    if (playback_error_) return make_error(*playback_error_);
    return playback_;
  }
  Result<void> set_playback_volumes(uint32_t stream_index, const std::vector<uint32_t>& volumes) override {
    std::lock_guard<std::mutex> l(mu_);
    if (playback_error_) return make_error(*playback_error_);
    for (PlaybackStream& p : playback_)
      if (p.stream_index == stream_index) {
        p.volumes = volumes;
        if (remembered_ && !p.restore_key.empty()) {  // the server saves what another client sets
          RememberedVolume saved = remembered_entry(p.restore_key).value_or(RememberedVolume{p.restore_key});
          saved.volumes = volumes;
          saved.channel_map = volumes.size() == 1 ? "mono" : "front-left,front-right";
          put_remembered(saved);
        }
        return {};
      }
    return make_error("No such entity");
  }

  // Remembered volumes: none by default (the calls fail as with a server that remembers nothing); once set,
  // a volume set on a stream with a restore key is saved under it, as the server does.
  void set_remembered(std::optional<std::vector<RememberedVolume>> entries) {
    std::lock_guard<std::mutex> l(mu_);
    remembered_ = std::move(entries);
  }
  std::optional<std::vector<RememberedVolume>> remembered() {
    std::lock_guard<std::mutex> l(mu_);
    return remembered_;
  }
  Result<std::vector<RememberedVolume>> remembered_volumes() override {
    std::lock_guard<std::mutex> l(mu_);
    if (!remembered_) return make_error("No such extension");
    return *remembered_;
  }
  Result<void> set_remembered_volume(const RememberedVolume& entry) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!remembered_) return make_error("No such extension");
    put_remembered(entry);
    return {};
  }
  Result<void> forget_remembered_volume(const std::string& key) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!remembered_) return make_error("No such extension");
    std::erase_if(*remembered_, [&](const RememberedVolume& r) { return r.key == key; });
    return {};
  }

  // The server's identity: "fake/test/1" until changed; none makes the call fail.
  void set_server_identity(std::optional<std::string> identity) {
    std::lock_guard<std::mutex> l(mu_);
    identity_ = std::move(identity);
  }
  Result<std::string> server_identity() override {
    std::lock_guard<std::mutex> l(mu_);
    if (!identity_) return make_error("Connection refused");
    return *identity_;
  }

 private:
  class Stream final : public CaptureStream {
   public:
    explicit Stream(Script s) : s_(std::move(s)) {}
    Result<void> read(std::vector<float>& out, std::chrono::milliseconds max_wait) override {
      ++reads_;
      if (s_.raise_after && s_.raise && std::chrono::steady_clock::now() - opened_ >= *s_.raise_after) s_.raise();
      if (s_.blocks.empty()) {
        if (s_.fail_when_empty) {
          failed_ = true;
          return make_error(*s_.fail_when_empty);
        }
        std::this_thread::sleep_for(std::min(max_wait, std::chrono::milliseconds(5)));
        return {};
      }
      out.insert(out.end(), s_.blocks.front().begin(), s_.blocks.front().end());
      s_.blocks.pop_front();
      return {};
    }
    std::string device_name() const override { return "fake"; }
    bool default_changed() const override { return s_.default_changed_after && reads_ >= *s_.default_changed_after; }
    bool server_lost() const override { return failed_ && s_.server_lost; }

   private:
    Script s_;
    std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
    size_t reads_ = 0;
    bool failed_ = false;
  };

  std::mutex mu_;
  std::deque<Script> scripts_[2];
  size_t opens_[2] = {};
  CaptureOptions last_options_[2];
  Result<std::vector<MicrophoneClient>> clients_{std::vector<MicrophoneClient>{}};
  // Under mu_.
  std::optional<RememberedVolume> remembered_entry(const std::string& key) const {
    for (const RememberedVolume& r : *remembered_)
      if (r.key == key) return r;
    return std::nullopt;
  }
  void put_remembered(const RememberedVolume& entry) {
    auto it = std::find_if(remembered_->begin(), remembered_->end(),
                           [&](const RememberedVolume& r) { return r.key == entry.key; });
    if (it == remembered_->end()) remembered_->push_back(entry);
    else *it = entry;
  }

  std::vector<PlaybackStream> playback_;
  std::optional<std::string> playback_error_;
  std::optional<std::vector<RememberedVolume>> remembered_;
  std::optional<std::string> identity_ = "fake/test/1";
};

}  // namespace parlavine::audio
