// Test helpers for the dictation session: a manual clock whose long waits (timers of 1 s and more) block
// until the test opens them, the platform doubles installed as the dictation env, a fake shell with the
// pill window, and waiting for the detached threads. Test code only; desktop_fixture.h builds on it for
// the tests on the test display.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_files.h"
#include "core/settings.h"
#include "dictation/env.h"
#include "dictation/processing.h"
#include "dictation/state.h"
#include "platform/audio/fake_audio.h"
#include "platform/clipboard/fake_clipboard.h"
#include "platform/keyboard/fake_keyboard.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"

namespace parlavine::dictation::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Never reset between tests, so instants of one test never equal those of another.
class TestClock {
 public:
  std::chrono::steady_clock::time_point now() {
    std::lock_guard<std::mutex> l(mu_);
    return base_ + offset_;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> l(mu_);
    offset_ += d;
  }
  // Short waits pass at once and move the clock; timers wait for open_timers().
  void sleep(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> l(mu_);
    slept_.push_back(d);
    if (d < 1s) {
      offset_ += d;
      return;
    }
    ++waiting_;
    cv_.wait(l, [&] { return timers_open_; });
    --waiting_;
    cv_.notify_all();
  }
  void open_timers() {
    std::lock_guard<std::mutex> l(mu_);
    timers_open_ = true;
    cv_.notify_all();
  }
  // Opens the timers and waits until no thread is inside one, then closes them again.
  void drain() {
    std::unique_lock<std::mutex> l(mu_);
    timers_open_ = true;
    cv_.notify_all();
    cv_.wait_for(l, 5s, [&] { return waiting_ == 0; });
    timers_open_ = false;
  }
  int waiting() {
    std::lock_guard<std::mutex> l(mu_);
    return waiting_;
  }
  std::vector<std::chrono::milliseconds> slept() {
    std::lock_guard<std::mutex> l(mu_);
    return slept_;
  }
  void clear_slept() {
    std::lock_guard<std::mutex> l(mu_);
    slept_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds offset_{0};
  std::vector<std::chrono::milliseconds> slept_;
  bool timers_open_ = false;
  int waiting_ = 0;
};

inline TestClock& test_clock() {
  static TestClock clock;
  return clock;
}

// Polls `done` for up to 10 s of real time (the detached threads run on their own).
inline bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

inline std::vector<float> tone(size_t n, float amplitude = 0.1f) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = (i % 2 ? amplitude : -amplitude);
  return s;
}

// Fresh stores and settings hooks, the default model's file in `dir`, and the pill window in `shell`.
inline void prepare_session(const fs::path& dir, shell::FakeShell& shell) {
  store::forget_open_stores_for_tests();
  install_settings_hooks({});
  fs::create_directories(dir / "data" / "models");
  std::ofstream(dir / "data" / "models" / "ggml-small-q5_1.bin").close();
  shell.create_window({.label = "dictation"});
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_session(dir.path, shell);
    DictationEnv env;
    env.keyboard = &keyboard;
    env.clipboard = &clipboard;
    env.audio = audio_system();
    env.start_models_warmup = [this](shell::Shell&) { warmups.fetch_add(1); };
    env.now = [] { return test_clock().now(); };
    env.sleep = [](std::chrono::milliseconds d) { test_clock().sleep(d); };
    install_dictation_env(std::move(env));
    set_transcriber_for_tests([this](shell::Shell&, std::span<const float> s) -> Result<std::string> {
      transcribed.push_back(s.size());
      if (transcript_error) return make_error(*transcript_error);
      return transcript;
    });
    test_clock().clear_slept();
  }
  void TearDown() override {
    wait_idle();
    std::this_thread::sleep_for(30ms);  // timers just started reach their wait
    test_clock().drain();
    std::this_thread::sleep_for(30ms);  // threads just out of a timer finish their last step
    set_transcriber_for_tests({});
    install_dictation_env({});
    dictation_writing().store(false);
    {
      auto slot = dictation_session().lock_ignoring_poison();
      slot->session.reset();
      slot->starting = false;
      slot->released_after.reset();
    }
    store::forget_open_stores_for_tests();
  }
  virtual audio::AudioSystem* audio_system() { return &audio; }

  // Microphone blocks handed out one per read.
  void script_microphone(std::vector<std::vector<float>> blocks) {
    audio::FakeAudioSystem::Script s;
    for (auto& b : blocks) s.blocks.push_back(std::move(b));
    audio.set_script(audio::CaptureDevice::kMicrophone, std::move(s));
  }
  void save_settings(const std::function<void(Settings&)>& change) {
    Settings s = default_settings();
    s.save_location = (dir.path / "rec").string();
    change(s);
    ASSERT_TRUE(persist_settings(shell, s).ok());
  }
  size_t recorded_samples() {
    auto slot = dictation_session().lock_ignoring_poison();
    if (!slot->session) return 0;
    std::lock_guard<std::mutex> l(slot->session->samples->mu);
    return slot->session->samples->samples.size();
  }
  bool recording() { return dictation_session().lock_ignoring_poison()->session.has_value(); }
  bool hands_free() {
    auto slot = dictation_session().lock_ignoring_poison();
    return slot->session && slot->session->hands_free;
  }
  // No session, nothing being written.
  bool idle() { return !recording() && !dictation_writing().load(); }
  void wait_idle() { ASSERT_TRUE(wait_until([&] { return idle(); })); }

  // The pill's dictation-state events as "state|detail".
  std::vector<std::string> pill_states() {
    std::vector<std::string> out;
    for (const auto& e : shell.events())
      if (e.name == "dictation-state") {
        EXPECT_EQ(e.label, "dictation");
        out.push_back(e.payload.at("state").get<std::string>() + "|" + e.payload.at("detail").get<std::string>());
      }
    return out;
  }
  std::string last_pill_state() {
    auto all = pill_states();
    return all.empty() ? "" : all.back();
  }

  parlavine::testing::TempDir dir{"dictation-session"};
  // Detached dictation threads hold the shell as the program's does, for the life of the process.
  shell::FakeShell& shell = *new shell::FakeShell(dir.path);
  keyboard::FakeKeyboardHook keyboard;
  clipboard::FakeClipboard clipboard;
  audio::FakeAudioSystem audio;
  std::atomic<int> warmups{0};
  std::vector<size_t> transcribed;
  std::string transcript = "Hello there.";
  std::optional<std::string> transcript_error;
};

}  // namespace parlavine::dictation::testing
