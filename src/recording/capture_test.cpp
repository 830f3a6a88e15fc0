// One capture thread against the fake audio server: a device lost and back, a sound system that stops, a
// new default device, a device never there; what the track holds and what the page is told.
#include <gtest/gtest.h>

#include <thread>

#include "platform/audio/fake_audio.h"
#include "recording/capture.h"

namespace parlavine::recording {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Script = audio::FakeAudioSystem::Script;
using audio::CaptureDevice;

// How long the track's device was away: not at all, for a while (at least min_missed, the retries' wait),
// or from the start to the stop.
enum class Away { kNever, kForAWhile, kToTheEnd };

struct Case {
  const char* name;
  CaptureDevice device;
  std::vector<Script> scripts;  // one per open, in order
  bool server_down = false;     // the server does not answer while the device is away
  std::vector<std::string> told;
  Away away;
  double min_missed;
  size_t opens;
};

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

Script playing(size_t blocks, std::optional<std::string> then_fail = {}, bool server_lost = false) {
  Script s;
  for (size_t i = 0; i < blocks; ++i) s.blocks.push_back(std::vector<float>(1600, 0.5f));
  s.fail_when_empty = std::move(then_fail);
  s.server_lost = server_lost;
  return s;
}

Script refused(const char* text) { return {.open_error = text}; }

TEST(Capture, FollowsTheDefaultAndComesBackWithSilenceForTheGap) {
  Script moved = playing(2);
  moved.default_changed_after = 3;
  const Case cases[] = {
      {"microphone unplugged, back a second later", CaptureDevice::kMicrophone,
       {playing(2, "Entity killed"), refused("No such entity"), refused("No microphone"), playing(2)},
       false, {kMicrophoneGone, kMicrophoneBack}, Away::kForAWhile, 0.9, 4},
      {"headset unplugged: the output that takes over is followed without a word", CaptureDevice::kSystemOutput,
       {playing(2, "Entity killed"), playing(2)}, false, {}, Away::kForAWhile, 0.0, 2},
      {"sound system stopped and back", CaptureDevice::kSystemOutput,
       {playing(2, "Connection terminated", true), refused("Connection refused"), playing(2)},
       true, {kSoundSystemGone, kCallOutputBack}, Away::kForAWhile, 0.4, 3},
      {"new default microphone", CaptureDevice::kMicrophone, {moved, playing(2)}, false, {}, Away::kNever, 0.0, 2},
      {"no output device at all", CaptureDevice::kSystemOutput,
       {refused("No default audio output device")}, false, {kCallOutputGone}, Away::kToTheEnd, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = fs::temp_directory_path() / ("capture-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    audio::FakeAudioSystem audio;
    for (const Script& s : c.scripts) audio.add_script(c.device, s);
    if (!c.opens)  // never there: every open is refused
      for (int i = 0; i < 20; ++i) audio.add_script(c.device, c.scripts.front());
    if (c.server_down) audio.set_server_identity(std::nullopt);
    std::vector<TrackNotice> told;
    std::mutex mu;
    CaptureJob job;
    job.stop = std::make_shared<std::atomic<bool>>(false);
    job.start = SteadyClock::now();
    job.thread_name = c.device == CaptureDevice::kMicrophone ? "mic-capture" : "system-capture";
    job.device = c.device;
    job.track_path = dir / "track.wav";
    job.audio = &audio;
    job.notify = [&](const TrackNotice& n) {
      std::lock_guard<std::mutex> l(mu);
      told.push_back(n);
    };
    bool ended = false;
    job.end_recording = [&] { ended = true; };
    auto handle = spawn_capture_thread(job);
    ASSERT_TRUE(handle.ok());
    std::this_thread::sleep_for(3s);
    // The thread ends its track when it sees the stop: after this reading, before the join's.
    double stopped_at = seconds_since(job.start);
    job.stop->store(true);
    EXPECT_FALSE(handle->join());
    double joined_at = seconds_since(job.start);
    EXPECT_FALSE(ended);

    std::vector<std::string> texts;
    for (const auto& n : told) texts.push_back(n.text);
    EXPECT_EQ(texts, c.told);
    for (const auto& n : told) EXPECT_EQ(n.track, job.track_path.string());
    const auto& outcome = *handle->outcome();
    switch (c.away) {
      case Away::kNever: EXPECT_EQ(outcome.missed_seconds, 0.0); break;
      case Away::kForAWhile:  // the time after it came back is not missed
        EXPECT_GE(outcome.missed_seconds, c.min_missed);
        EXPECT_LT(outcome.missed_seconds, stopped_at - 1.0);
        break;
      case Away::kToTheEnd:
        EXPECT_GE(outcome.missed_seconds, stopped_at);
        EXPECT_LE(outcome.missed_seconds, joined_at);
        break;
    }
    // The track runs from the start to the stop whatever happened between: never short of the stop, never
    // ahead of the clock.
    EXPECT_GE(outcome.samples, static_cast<uint64_t>(stopped_at * 16000.0));
    EXPECT_LE(outcome.samples / 16000.0, joined_at);
    EXPECT_EQ(fs::file_size(job.track_path), 44 + 2 * outcome.samples);
    if (c.opens) EXPECT_EQ(audio.opens(c.device), c.opens);
    // Only the very first open takes a monitor made the default as the microphone.
    if (c.device == CaptureDevice::kMicrophone && c.opens > 1) EXPECT_TRUE(audio.last_options(c.device).refuse_monitor);
    fs::remove_all(dir);
  }
}

TEST(TrackNoticeTexts, MissedTimeInWords) {
  EXPECT_EQ(missed_duration_text(0.3), "1 s");
  EXPECT_EQ(missed_duration_text(3.4), "3 s");
  EXPECT_EQ(missed_duration_text(65), "1 min 5 s");
  EXPECT_EQ(missed_duration_text(7260), "2 h 1 min");
  EXPECT_EQ(missed_summary_text("system-capture", 12), "Call audio: 12 s not recorded");
  EXPECT_EQ(write_failure_text(ENOSPC, "No space left on device (os error 28)"), kDiskFull);
  EXPECT_EQ(write_failure_text(EIO, "Input/output error (os error 5)"),
            "Can't write the recording: Input/output error (os error 5)");
}

}  // namespace
}  // namespace parlavine::recording
