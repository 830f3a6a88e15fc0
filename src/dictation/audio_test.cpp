// The dictation against a real PulseAudio server that remembers programs' volumes (module-stream-restore, as
// on desktops): another program's paplay stream drops to 20 % of its amplitude while a dictation records and
// comes back exactly, and so do the program's streams opened later, during the dictation or after it, by
// the same process or a new one; no audio server gives the microphone's error; a run killed while streams
// are lowered leaves a record the next start restores, also after a reboot.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <pulse/volume.h>

#include <cstdlib>

#include "base/file_read.h"
#include "base/file_write.h"
#include "base/testing/processes.h"
#include "dictation/ducking.h"
#include "dictation/session.h"
#include "dictation/testing/session_fixture.h"
#include "platform/audio/testing/pulse_server.h"
#include "transcription/testing/wav_fixture.h"

namespace parlavine::dictation {
namespace {

using namespace testing;

// A 440 Hz tone long enough to outlast the test, played by paplay (another process) into the speaker as
// the program `name`.
class Player {
 public:
  explicit Player(const fs::path& dir, const std::string& name = "paplay") {
    fs::path wav = dir / "tone.wav";
    if (!fs::exists(wav)) {
      std::vector<float> s(16000 * 60);
      for (size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * std::sin(2 * M_PI * 440 * double(i) / 16000);
      transcription::testing::write_wav(wav, s, 16000);
    }
    pid_ = parlavine::testing::spawn({"paplay", "--client-name=" + name, wav.string()});
  }
  ~Player() { end(); }
  void end() {
    parlavine::testing::end_process(pid_);
    pid_ = -1;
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

// The stream of `pid` once the server lists it.
std::optional<audio::PlaybackStream> listed_stream_of(audio::AudioSystem& audio, pid_t pid) {
  std::optional<audio::PlaybackStream> s;
  wait_until([&] { return (s = stream_of(audio, pid)).has_value(); });
  return s;
}

std::optional<audio::RememberedVolume> remembered(audio::AudioSystem& audio, const std::string& key) {
  auto all = audio.remembered_volumes();
  EXPECT_TRUE(all.ok()) << all.error().text;
  if (!all.ok()) return std::nullopt;
  for (const auto& r : all.value())
    if (r.key == key) return r;
  return std::nullopt;
}

void set_volume_with_pactl(uint32_t stream_index, const std::string& volume) {
  ASSERT_EQ(parlavine::testing::run({"pactl", "set-sink-input-volume", std::to_string(stream_index), volume}), 0);
}

class PulseSession : public SessionTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ready()) << "pulseaudio did not start";
    pulse = audio::make_pulse_audio_system("parlavine-dictation-test");
    SessionTest::SetUp();
  }
  audio::AudioSystem* audio_system() override { return pulse.get(); }
  // Records 2 s of the virtual microphone's silence and releases.
  void dictate_while(const std::function<void()>& during) {
    handle_dictation_key(shell, false);
    ASSERT_TRUE(recording());
    ASSERT_TRUE(wait_until([&] { return recorded_samples() >= 16000; }));
    during();
    test_clock().advance(2s);
    handle_dictation_key(shell, true);
    wait_idle();
  }
  // An earlier run that lowers every stream, keeps its record and is killed. It runs in a process of its
  // own (libpulse refuses to work in a forked copy of a process that used it): this binary again, running
  // only PulseSessionHelper.CrashingRun.
  void killed_while_lowered() {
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
    ASSERT_TRUE(fs::exists(dir.path / "data" / kDuckedRecordName));
  }
  audio::testing::PulseServerWithRestore server;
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

// A player that ends during the dictation leaves the server remembering its program at 20 %: the program's
// next players must start at the volume it had.
TEST_F(PulseSession, LaterPlayersOfALoweredProgramPlayAtTheirVolume) {
  Player first(dir.path, "jukebox");
  auto chosen = listed_stream_of(*pulse, first.pid());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->restore_key, "sink-input-by-application-name:jukebox");
  set_volume_with_pactl(chosen->stream_index, "70%");  // the user's choice, which the server remembers
  std::optional<audio::PlaybackStream> before;
  ASSERT_TRUE(wait_until([&] {
    before = stream_of(*pulse, first.pid());
    return before && before->volumes != chosen->volumes;
  }));
  dictate_while([&] {
    auto during = stream_of(*pulse, first.pid());
    ASSERT_TRUE(during);
    EXPECT_EQ(during->volumes, audio::scaled_volumes(before->volumes, 0.2));
    first.end();
    ASSERT_TRUE(wait_until([&] { return !stream_of(*pulse, first.pid()); }));
  });
  for (int i = 0; i < 2; ++i) {
    Player next(dir.path, "jukebox");
    auto s = listed_stream_of(*pulse, next.pid());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->volumes, before->volumes) << "player " << i + 2;
  }
  auto kept = remembered(*pulse, "sink-input-by-application-name:jukebox");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->volumes, before->volumes);
  EXPECT_FALSE(fs::exists(dir.path / "data" / kDuckedRecordName));
}

// A new player of a lowered program started during the dictation: the server hands it the lowered volume it
// saved under the program's key, though the dictation did not lower it; it must play at the program's
// earlier volume afterwards, whether the user had chosen one or the server remembered none.
TEST_F(PulseSession, APlayerOfALoweredProgramStartedDuringTheDictationPlaysAtItsVolume) {
  for (bool chosen_by_user : {true, false}) {
    SCOPED_TRACE(chosen_by_user ? "a volume the user chose" : "no remembered volume");
    const std::string name = chosen_by_user ? "jukebox" : "radio";
    Player first(dir.path, name);
    auto before = listed_stream_of(*pulse, first.pid());
    ASSERT_TRUE(before);
    if (chosen_by_user) {
      auto started = before;
      set_volume_with_pactl(started->stream_index, "70%");
      ASSERT_TRUE(wait_until([&] {
        before = stream_of(*pulse, first.pid());
        return before && before->volumes != started->volumes;
      }));
    }
    std::optional<Player> second;
    dictate_while([&] {
      second.emplace(dir.path, name);
      ASSERT_TRUE(listed_stream_of(*pulse, second->pid()));
    });
    auto first_after = stream_of(*pulse, first.pid());
    auto second_after = stream_of(*pulse, second->pid());
    ASSERT_TRUE(first_after && second_after);
    EXPECT_EQ(first_after->volumes, before->volumes);
    EXPECT_EQ(second_after->volumes, before->volumes);
    auto kept = remembered(*pulse, before->restore_key);
    if (chosen_by_user) {
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->volumes, before->volumes);
    } else {
      EXPECT_TRUE(!kept || kept->volumes.empty()) << kept->volumes.at(0);
    }
  }
}

// A program whose volume the server did not remember (its entry, made when the stream appeared, holds none)
// is left without one, so its later players start at the default.
TEST_F(PulseSession, AProgramWithNoRememberedVolumeIsLeftWithout) {
  Player first(dir.path, "radio");
  auto before = listed_stream_of(*pulse, first.pid());
  ASSERT_TRUE(before);
  auto no_volume = [&] {
    auto r = remembered(*pulse, before->restore_key);
    return !r || r->volumes.empty();
  };
  ASSERT_TRUE(no_volume());
  dictate_while([&] { first.end(); });
  EXPECT_TRUE(no_volume());
  Player next(dir.path, "radio");
  auto s = listed_stream_of(*pulse, next.pid());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->volumes, before->volumes);
}

// A player that closes its stream and opens the next one during the dictation (the next track): the new
// stream of the same process comes back to the volume the first one had.
TEST_F(PulseSession, AStreamReopenedDuringTheDictationComesBack) {
  fs::path next_track = dir.path / "next-track";
  pid_t player = fork();
  if (player == 0) {
    ::setenv("PARLAVINE_REOPENING_PLAYER_TRIGGER", next_track.c_str(), 1);
    execl("/proc/self/exe", "dictation_audio_test", "--gtest_filter=PulseSessionHelper.ReopeningPlayer",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  auto before = listed_stream_of(*pulse, player);
  ASSERT_TRUE(before);
  std::optional<audio::PlaybackStream> reopened;
  dictate_while([&] {
    std::ofstream(next_track).close();
    ASSERT_TRUE(wait_until([&] {
      reopened = stream_of(*pulse, player);
      return reopened && reopened->stream_index != before->stream_index;
    }));
    EXPECT_EQ(reopened->volumes, audio::scaled_volumes(before->volumes, 0.2));  // the server's memory
  });
  auto after = stream_of(*pulse, player);
  parlavine::testing::end_process(player);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->stream_index, reopened->stream_index);
  EXPECT_EQ(after->volumes, before->volumes);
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
  Player stays(dir.path, "radio");
  Player gone(dir.path, "jukebox");
  auto before = listed_stream_of(*pulse, stays.pid());
  auto gone_before = listed_stream_of(*pulse, gone.pid());
  ASSERT_TRUE(before && gone_before);
  set_volume_with_pactl(gone_before->stream_index, "60%");
  ASSERT_TRUE(wait_until([&] {
    gone_before = stream_of(*pulse, gone.pid());
    return gone_before && gone_before->volumes != before->volumes;
  }));
  ASSERT_NO_FATAL_FAILURE(killed_while_lowered());
  auto lowered = stream_of(*pulse, stays.pid());
  ASSERT_TRUE(lowered);
  EXPECT_EQ(lowered->volumes, audio::scaled_volumes(before->volumes, 0.2));
  ASSERT_TRUE(fs::exists(dir.path / "data" / kDuckedRecordName));
  gone.end();  // this one's stream is gone before the restart
  ASSERT_TRUE(wait_until([&] { return !stream_of(*pulse, gone.pid()); }));
  restore_ducked_volumes_at_start(shell);
  auto after = stream_of(*pulse, stays.pid());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->volumes, before->volumes);
  EXPECT_FALSE(fs::exists(dir.path / "data" / kDuckedRecordName));
  for (int i = 0; i < 2; ++i) {
    Player next(dir.path, "jukebox");
    auto s = listed_stream_of(*pulse, next.pid());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->volumes, gone_before->volumes) << "player " << i + 2;
  }
  Player radio(dir.path, "radio");
  auto s = listed_stream_of(*pulse, radio.pid());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->volumes, before->volumes);
}

// A run killed while a player was lowered, then a reboot (the record's boot is another): the server hands
// the program's player, started again before the program, the lowered volume it saved. That player comes
// back; another program's player at the very same volume is left alone.
TEST_F(PulseSession, AfterARebootAPlayerOfALoweredProgramComesBack) {
  std::optional<audio::PlaybackStream> before;
  {
    Player radio(dir.path, "radio");
    before = listed_stream_of(*pulse, radio.pid());
    ASSERT_TRUE(before);
    ASSERT_NO_FATAL_FAILURE(killed_while_lowered());
  }
  const fs::path path = dir.path / "data" / kDuckedRecordName;
  auto text = read_file_bytes(path);
  ASSERT_TRUE(text.ok()) << text.error().text;
  auto record = parse_ducked_record(text.value());
  ASSERT_TRUE(record.ok()) << record.error().text;
  record.value().origin.boot_id = "another boot";
  ASSERT_TRUE(write_file_atomically(path, ducked_record_json(record.value()), 0600).ok());

  const std::vector<uint32_t> low = audio::scaled_volumes(before->volumes, 0.2);
  Player radio(dir.path, "radio");
  auto started = listed_stream_of(*pulse, radio.pid());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->volumes, low);  // the server's memory
  Player jukebox(dir.path, "jukebox");
  auto other = listed_stream_of(*pulse, jukebox.pid());
  ASSERT_TRUE(other);
  set_volume_with_pactl(other->stream_index, std::to_string(low.at(0)));
  ASSERT_TRUE(wait_until([&] {
    other = stream_of(*pulse, jukebox.pid());
    return other && other->volumes.at(0) == low.at(0);
  }));

  restore_ducked_volumes_at_start(shell);
  auto radio_after = stream_of(*pulse, radio.pid());
  auto jukebox_after = stream_of(*pulse, jukebox.pid());
  ASSERT_TRUE(radio_after && jukebox_after);
  EXPECT_EQ(radio_after->volumes, before->volumes);
  EXPECT_EQ(jukebox_after->volumes, other->volumes);
  EXPECT_FALSE(fs::exists(path));
}

// The earlier run of KilledWhileLoweredTheNextStartRestores and AfterARebootAPlayerOfALoweredProgramComesBack:
// lowers the streams, keeps the record and is
// killed. Skipped unless that test starts it.
TEST(PulseSessionHelper, CrashingRun) {
  const char* root = std::getenv("PARLAVINE_CRASHING_RUN_ROOT");
  if (!root) GTEST_SKIP() << "started only by killed_while_lowered";
  shell::FakeShell shell{fs::path(root)};
  auto audio = audio::make_pulse_audio_system("parlavine-crashing-run");
  remember_ducked(shell, *audio, duck_other_streams(*audio));
  kill(getpid(), SIGKILL);
}

// The player of AStreamReopenedDuringTheDictationComesBack: plays silence on one stream until the trigger
// file appears, then on a new stream until it is ended. Skipped unless that test starts it.
TEST(PulseSessionHelper, ReopeningPlayer) {
  const char* trigger = std::getenv("PARLAVINE_REOPENING_PLAYER_TRIGGER");
  if (!trigger) GTEST_SKIP() << "started only by AStreamReopenedDuringTheDictationComesBack";
  pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  std::vector<int16_t> silence(1600);  // 100 ms
  for (int track = 0;; ++track) {
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "reopening player", PA_STREAM_PLAYBACK, nullptr, "track", &spec,
                                 nullptr, nullptr, &err);
    ASSERT_NE(s, nullptr) << pa_strerror(err);
    while (track > 0 || !fs::exists(trigger)) ASSERT_EQ(pa_simple_write(s, silence.data(), 3200, &err), 0);
    pa_simple_free(s);
  }
}

}  // namespace
}  // namespace parlavine::dictation
