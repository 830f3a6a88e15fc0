// Test double of AudioSystem: capture streams fed from scripted sample blocks, a fixed client list, and
// injectable failures.
#pragma once

#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio/audio.h"

namespace parlavine::audio {

class FakeAudioSystem final : public AudioSystem {
 public:
  // Per device: blocks handed out one per read(); when they run out, read() waits and gives nothing,
  // unless `fail_when_empty` is set, in which case it fails with that text.
  struct Script {
    std::deque<std::vector<float>> blocks;
    std::optional<std::string> open_error;
    std::optional<std::string> fail_when_empty;
  };

  void set_script(CaptureDevice device, Script script) {
    std::lock_guard<std::mutex> l(mu_);
    scripts_[static_cast<int>(device)] = std::move(script);
  }
  void set_clients(Result<std::vector<MicrophoneClient>> clients) {
    std::lock_guard<std::mutex> l(mu_);
    clients_ = std::move(clients);
  }

  Result<std::unique_ptr<CaptureStream>> open_capture(CaptureDevice device) override {
    std::lock_guard<std::mutex> l(mu_);
    Script& s = scripts_[static_cast<int>(device)];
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
        return {};
      }
    return make_error("No such entity");
  }

 private:
  class Stream final : public CaptureStream {
   public:
    explicit Stream(Script s) : s_(std::move(s)) {}
    Result<void> read(std::vector<float>& out, std::chrono::milliseconds max_wait) override {
      if (s_.blocks.empty()) {
        if (s_.fail_when_empty) return make_error(*s_.fail_when_empty);
        std::this_thread::sleep_for(std::min(max_wait, std::chrono::milliseconds(5)));
        return {};
      }
      out.insert(out.end(), s_.blocks.front().begin(), s_.blocks.front().end());
      s_.blocks.pop_front();
      return {};
    }
    std::string device_name() const override { return "fake"; }

   private:
    Script s_;
  };

  std::mutex mu_;
  Script scripts_[2];
  Result<std::vector<MicrophoneClient>> clients_{std::vector<MicrophoneClient>{}};
  std::vector<PlaybackStream> playback_;
  std::optional<std::string> playback_error_;
};

}  // namespace parlavine::audio
