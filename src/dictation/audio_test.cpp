// The dictation against the real PulseAudio server of scripts/test-env.sh: another program's paplay stream
// drops to 20 % of its amplitude while a dictation records and comes back exactly; no audio server gives
// the microphone's error; a run killed while streams are lowered leaves a record the next start restores.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <pulse/volume.h>

#include <cstdlib>

#include "dictation/ducking.h"
#include "dictation/session.h"
#include "dictation/testing/session_fixture.h"
#include "transcription/testing/wav_fixture.h"

namespace parlavine::dictation {
namespace {

using namespace testing;

// A 440 Hz tone long enough to outlast the test, played by paplay (another process) into the speaker.
class Player {
 public:
  explicit Player(const fs::path& dir) {
    fs::path wav = dir / "tone.wav";
    std::vector<float> s(16000 * 60);
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * std::sin(2 * M_PI * 440 * double(i) / 16000);
    transcription::testing::write_wav(wav, s, 16000);
    pid_ = fork();
    if (pid_ == 0) {
      execlp("paplay", "paplay", wav.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Player() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::optional<audio::PlaybackStream> stream_of(audio::AudioSystem& audio, pid_t pid) {
  auto streams = audio.playback_streams();
  if (!streams.ok()) return std::nullopt;
  for (const auto& s : streams.value())
    if (s.pid && *s.pid == static_cast<uint32_t>(pid)) return s;
  return std::nullopt;
}

double amplitude_ratio(const std::vector<uint32_t>& now, const std::vector<uint32_t>& before) {
  return pa_sw_volume_to_linear(now.at(0)) / pa_sw_volume_to_linear(before.at(0));
}

class PulseSession : public SessionTest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/test-env.sh";
    pulse = audio::make_pulse_audio_system("parlavine-dictation-test");
    SessionTest::SetUp();
  }
  audio::AudioSystem* audio_system() override { return pulse.get(); }
  std::unique_ptr<audio::AudioSystem> pulse;
};

TEST_F(PulseSession, OtherProgramsSoundDropsToAFifthAndComesBack) {
  Player player(dir.path);
  std::optional<audio::PlaybackStream> before;
  ASSERT_TRUE(wait_until([&] { return (before = stream_of(*pulse, player.pid())).has_value(); }));
  handle_dictation_key(shell, false);
  ASSERT_TRUE(recording());
  auto during = stream_of(*pulse, player.pid());
  ASSERT_TRUE(during);
  EXPECT_EQ(during->volumes, audio::scaled_volumes(before->volumes, 0.2));
  EXPECT_NEAR(amplitude_ratio(during->volumes, before->volumes), 0.2, 0.001);
  EXPECT_TRUE(fs::exists(dir.path / "data" / kDuckedRecordName));
  ASSERT_TRUE(wait_until([&] { return recorded_samples() >= 16000; }));  // the virtual microphone's silence
  test_clock().advance(2s);
  handle_dictation_key(shell, true);
  wait_idle();
  auto after = stream_of(*pulse, player.pid());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->volumes, before->volumes);
  EXPECT_FALSE(fs::exists(dir.path / "data" / kDuckedRecordName));
  EXPECT_EQ(clipboard.history(), std::vector<std::string>{"Hello there."});
}

TEST_F(PulseSession, NoAudioServer) {
  std::string server = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", ("unix:" + (dir.path / "no-such-server").string()).c_str(), 1);
  handle_dictation_key(shell, false);
  test_clock().advance(1s);
  handle_dictation_key(shell, true);
  wait_idle();
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  std::string last = last_pill_state();
  EXPECT_EQ(last.rfind("error|Couldn't use the microphone: ", 0), 0u) << last;
  EXPECT_GT(last.size(), std::string("error|Couldn't use the microphone: ").size());
  EXPECT_TRUE(transcribed.empty());
}

TEST_F(PulseSession, KilledWhileLoweredTheNextStartRestores) {
  Player player(dir.path);
  std::optional<audio::PlaybackStream> before;
  ASSERT_TRUE(wait_until([&] { return (before = stream_of(*pulse, player.pid())).has_value(); }));
  // An earlier run in a process of its own (libpulse refuses to work in a forked copy of a process that
  // used it): this binary again, running only the helper below.
  pid_t run = fork();
  if (run == 0) {
    ::setenv("PARLAVINE_CRASHING_RUN_ROOT", dir.path.c_str(), 1);
    execl("/proc/self/exe", "dictation_audio_test", "--gtest_filter=PulseSessionHelper.CrashingRun",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto lowered = stream_of(*pulse, player.pid());
  ASSERT_TRUE(lowered);
  EXPECT_EQ(lowered->volumes, audio::scaled_volumes(before->volumes, 0.2));
  ASSERT_TRUE(fs::exists(dir.path / "data" / kDuckedRecordName));
  restore_ducked_volumes_at_start(shell);
  auto after = stream_of(*pulse, player.pid());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->volumes, before->volumes);
  EXPECT_FALSE(fs::exists(dir.path / "data" / kDuckedRecordName));
}

// The earlier run of KilledWhileLoweredTheNextStartRestores: lowers the streams, keeps the record and is
// killed. Skipped unless that test starts it.
TEST(PulseSessionHelper, CrashingRun) {
  const char* root = std::getenv("PARLAVINE_CRASHING_RUN_ROOT");
  if (!root) GTEST_SKIP() << "started only by KilledWhileLoweredTheNextStartRestores";
  shell::FakeShell shell{fs::path(root)};
  auto audio = audio::make_pulse_audio_system("parlavine-crashing-run");
  remember_ducked(shell, duck_other_streams(*audio));
  kill(getpid(), SIGKILL);
}

}  // namespace
}  // namespace parlavine::dictation
