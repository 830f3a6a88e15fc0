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
};

}  // namespace parlavine::audio
