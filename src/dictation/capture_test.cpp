// The capture thread over the audio double: samples in order, non-finite samples stored as 0, the level
// events (4 × peak, capped at 1, at most one per 100 ms, to the pill only), the microphone's errors, and
// a dropped capture handle stopping its thread.
#include "dictation/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/testing/temp_files.h"
#include "dictation/env.h"
#include "platform/audio/fake_audio.h"
#include "platform/shell/fake_shell.h"

namespace parlavine::dictation {
namespace {

using namespace std::chrono_literals;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    DictationEnv env;
    env.audio = &audio;
    // Each look at the clock is 40 ms later than the one before.
    env.now = [this] { return std::chrono::steady_clock::time_point{} + 40ms * (ticks++); };
    install_dictation_env(std::move(env));
  }
  void TearDown() override { install_dictation_env({}); }

  std::vector<double> levels() {
    std::vector<double> out;
    for (const auto& e : shell.events()) {
      EXPECT_EQ(e.name, "dictation-level");
      EXPECT_EQ(e.label, "dictation");
      out.push_back(e.payload.get<double>());
    }
    return out;
  }

  parlavine::testing::TempDir dir{"dictation-capture"};
  shell::FakeShell shell{dir.path};
  audio::FakeAudioSystem audio;
  std::atomic<int> ticks{0};
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SampleBuffer> buffer = std::make_shared<SampleBuffer>();
};

TEST_F(Capture, SamplesAndLevels) {
  audio::FakeAudioSystem::Script s;
  // Reads at 40, 80, 120 (report), 160, 200, 240 (report), 280, 320, 360 (report) ms.
  s.blocks = {{0.1f}, {-0.05f}, {0.02f}, {0.3f}, {kNaN, -0.01f}, {}, {0.0f}, {}, {std::numeric_limits<float>::infinity()}};
  s.fail_when_empty = "Connection terminated";
  audio.set_script(audio::CaptureDevice::kMicrophone, s);
  auto r = capture_dictation(shell, stop, buffer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Couldn't use the microphone: Connection terminated");
  EXPECT_EQ(buffer->samples, (std::vector<float>{0.1f, -0.05f, 0.02f, 0.3f, 0.0f, -0.01f, 0.0f, 0.0f}));
  EXPECT_EQ(levels(), (std::vector<double>{0.4, 1.0, 0.0}));
  EXPECT_EQ(shell.events().front().payload.dump(), "0.4");
}

TEST_F(Capture, LevelOfPeak) {
  EXPECT_FLOAT_EQ(level_of_peak(0.1f), 0.4f);
  EXPECT_FLOAT_EQ(level_of_peak(0.25f), 1.0f);
  EXPECT_FLOAT_EQ(level_of_peak(0.9f), 1.0f);
  EXPECT_FLOAT_EQ(level_of_peak(0.0f), 0.0f);
  std::vector<float> block = {kNaN, -0.2f, 0.1f};
  EXPECT_FLOAT_EQ(peak_of(block, 0.0f), 0.2f);
  EXPECT_FLOAT_EQ(peak_of(block, 0.5f), 0.5f);
}

TEST_F(Capture, StopSetBeforeTheLoopReadsNothing) {
  audio::FakeAudioSystem::Script s;
  s.blocks = {{0.5f}};
  audio.set_script(audio::CaptureDevice::kMicrophone, s);
  stop->store(true);
  EXPECT_TRUE(capture_dictation(shell, stop, buffer).ok());
  EXPECT_TRUE(buffer->samples.empty());
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(Capture, NoMicrophone) {
  audio::FakeAudioSystem::Script s;
  s.open_error = "Connection refused";
  audio.set_script(audio::CaptureDevice::kMicrophone, s);
  auto r = capture_dictation(shell, stop, buffer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Couldn't use the microphone: Connection refused");
}

TEST_F(Capture, DroppedHandleStopsAndJoinsItsThread) {
  audio.set_script(audio::CaptureDevice::kMicrophone, {});  // waits forever for audio
  {
    CaptureHandle h = start_capture(shell, stop, buffer);
    ASSERT_TRUE(h.joinable());
  }  // returns only once the thread has ended
  EXPECT_TRUE(stop->load());
  CaptureHandle h = start_capture(shell, std::make_shared<std::atomic<bool>>(true), buffer);
  EXPECT_TRUE(h.join().ok());
  EXPECT_TRUE(h.join().ok());  // joining again answers the same
}

// A capture thread that ends by an exception is reported as the microphone stopping.
class ThrowingAudio final : public audio::AudioSystem {
 public:
  Result<std::unique_ptr<audio::CaptureStream>> open_capture(audio::CaptureDevice, audio::CaptureOptions) override {
    throw std::runtime_error("device vanished");
  }
  Result<std::vector<audio::MicrophoneClient>> microphone_clients() override { return make_error("no"); }
  Result<std::vector<audio::PlaybackStream>> playback_streams() override { return make_error("no"); }
  Result<void> set_playback_volumes(uint32_t, const std::vector<uint32_t>&) override { return make_error("no"); }
};

TEST_F(Capture, CrashedThreadIsTheMicrophoneStopping) {
  ThrowingAudio throwing;
  DictationEnv env;
  env.audio = &throwing;
  install_dictation_env(std::move(env));
  CaptureHandle h = start_capture(shell, stop, buffer);
  auto r = h.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "The microphone stopped unexpectedly");
}

}  // namespace
}  // namespace parlavine::dictation
