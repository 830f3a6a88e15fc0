// Capture against the real PulseAudio server of scripts/test-env.sh: a tone played into the speaker
// (sink "vspeaker") and speech into the microphone (sink "micfeed", heard on source "vmic"), with a
// stand-in meeting app: a copy of pacat named teams-for-linux recording from the microphone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <barrier>

#include "platform/shell/fake_shell.h"
#include "recording/capture.h"
#include "recording/detection.h"
#include "recording/session.h"
#include "recording/watch.h"
#include "recording/testing/processes.h"
#include "recording/testing/span.h"

extern char** environ;

namespace parlavine::recording {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::end_process;
using testing::run;
using testing::spawn;
using parlavine::testing::Span;

struct Wav {
  uint32_t riff = 0, data_bytes = 0, rate = 0;
  uint16_t format = 0, channels = 0, bits = 0;
  std::vector<int16_t> samples;  // as far as the header's data length says
  uint64_t file_size = 0;
};

Wav read_wav(const fs::path& p) {
  Wav w;
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  w.file_size = bytes.size();
  if (bytes.size() < 44) return w;
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &bytes[at], 4); return v; };
  auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &bytes[at], 2); return v; };
  w.riff = u32(4);
  w.format = u16(20);
  w.channels = u16(22);
  w.rate = u32(24);
  w.bits = u16(34);
  w.data_bytes = u32(40);
  size_t n = std::min<size_t>(w.data_bytes, bytes.size() - 44) / 2;
  w.samples.resize(n);
  std::memcpy(w.samples.data(), &bytes[44], n * 2);
  return w;
}

void expect_sound_header(const Wav& w, const char* what) {
  EXPECT_EQ(w.format, 1) << what;
  EXPECT_EQ(w.channels, 1) << what;
  EXPECT_EQ(w.rate, 16000u) << what;
  EXPECT_EQ(w.bits, 16) << what;
  EXPECT_EQ(w.riff, w.data_bytes + 36) << what;
  EXPECT_EQ(w.file_size, 44u + w.data_bytes) << what;
}

size_t onset(const std::vector<int16_t>& s, int threshold = 1600) {
  for (size_t i = 0; i < s.size(); ++i)
    if (std::abs(static_cast<int>(s[i])) > threshold) return i;
  return s.size();
}

// Plays 16 kHz mono samples into each sink at once from two threads with a 20 ms buffer, so the sound
// starts when the write starts; returns the instant each write began.
std::vector<SteadyClock::time_point> play_together(const std::vector<std::pair<std::string, std::vector<int16_t>>>& plays) {
  std::vector<SteadyClock::time_point> began(plays.size());
  std::barrier sync(static_cast<std::ptrdiff_t>(plays.size()));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < plays.size(); ++i) {
    threads.emplace_back([&, i] {
      pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
      pa_buffer_attr attr{static_cast<uint32_t>(-1), 640, static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                          static_cast<uint32_t>(-1)};
      int error = 0;
      pa_simple* s = pa_simple_new(nullptr, "parlavine-test-player", PA_STREAM_PLAYBACK, plays[i].first.c_str(),
                                   "marker", &spec, nullptr, &attr, &error);
      sync.arrive_and_wait();
      began[i] = SteadyClock::now();
      if (s) {
        pa_simple_write(s, plays[i].second.data(), plays[i].second.size() * 2, &error);
        pa_simple_drain(s, &error);
        pa_simple_free(s);
      }
    });
  }
  for (auto& t : threads) t.join();
  return began;
}

std::vector<int16_t> tone_samples(double lead_s, double tone_s) {
  std::vector<int16_t> s(static_cast<size_t>((lead_s + tone_s) * 16000), 0);
  for (size_t i = static_cast<size_t>(lead_s * 16000); i < s.size(); ++i)
    s[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 440 * i / 16000.0));
  return s;
}

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
        << "no audio server: run under scripts/test-env.sh run -- ctest ...";
    root_ = fs::temp_directory_path() / ("pulse-capture-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    audio_ = audio::make_pulse_audio_system("parlavine-test");
    settings_.save_location = (root_ / "save").string();
    env_.shell = &shell_;
    env_.state = &state_;
    env_.audio = audio_.get();
    env_.windows = &windows_;
    env_.load_settings = [this]() -> Result<RecordingSettings> { return settings_; };
    env_.process_recording = [](RecordingInfo, std::optional<std::string>, SaveLocation) {};
  }
  void TearDown() override {
    teams_.reset();
    fs::remove_all(root_);
  }

  void start_stand_in_teams() {
    teams_.emplace(root_ / "bin");
    ASSERT_TRUE(teams_->on_microphone(audio_.get())) << "the stand-in Teams is not seen on the microphone";
  }

  fs::path root_;
  shell::FakeShell shell_{root_.empty() ? fs::temp_directory_path() / "pulse-capture-shell" : root_};
  RecordingState state_;
  std::unique_ptr<audio::AudioSystem> audio_;
  desktop::FakeWindowList windows_;
  RecordingSettings settings_;
  RecordingEnv env_;
  std::optional<testing::StandInTeams> teams_;
};

TEST_F(PulseCapture, TwoAlignedTracksOfTenSeconds) {
  start_stand_in_teams();
  fs::path speech = fs::path(PARLAVINE_FIXTURES_DIR) / "speech-en.wav";
  ASSERT_TRUE(fs::exists(speech)) << speech;
  Wav speech_wav = read_wav(speech);
  ASSERT_EQ(speech_wav.rate, 16000u);
  double speech_onset_s = onset(speech_wav.samples) / 16000.0;

  Span span;
  span.before_start = SteadyClock::now();
  auto started = begin_recording(env_);
  span.after_start = SteadyClock::now();
  ASSERT_TRUE(started.ok()) << started.error().text;
  ASSERT_EQ(started->captured_app, "Teams");
  auto t0 = span.after_start;
  std::this_thread::sleep_for(1s);
  auto began = play_together({{"micfeed", speech_wav.samples}, {"vspeaker", tone_samples(1.0, 2.0)}});
  auto t_speech = began[0], t_tone = began[1];
  std::this_thread::sleep_until(t0 + 10s);
  span.before_stop = SteadyClock::now();
  auto stopped = finish_recording(env_);
  span.after_stop = SteadyClock::now();
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  EXPECT_TRUE(stopped->failures.empty());

  Wav mic = read_wav(stopped->info.you_file);
  Wav call = read_wav(*stopped->info.call_audio_file);
  expect_sound_header(mic, "mic.wav");
  expect_sound_header(call, "call.wav");
  parlavine::testing::expect_covers_recording(mic.samples.size(), span, "mic.wav");
  parlavine::testing::expect_covers_recording(call.samples.size(), span, "call.wav");

  size_t m = onset(mic.samples), c = onset(call.samples);
  ASSERT_LT(m, mic.samples.size()) << "no speech in mic.wav";
  ASSERT_LT(c, call.samples.size()) << "no tone in call.wav";
  double played = std::chrono::duration<double>(t_speech - t_tone).count() + speech_onset_s - 1.0;
  double recorded = (static_cast<double>(m) - static_cast<double>(c)) / 16000.0;
  // Two players on two null sinks start at their sink's next render block, which puts the server's own
  // jitter between the two sounds: up to ~40 ms on a quiet machine, 60 ms seen on a loaded one. The
  // capture's own alignment (one sound heard by both threads) is held to 20 ms by BothTracksShareOneTimeLine.
  EXPECT_NEAR(recorded, played, 0.080) << "mic onset " << m << ", call onset " << c;
  double mic_late = m / 16000.0 - (std::chrono::duration<double>(t_speech - t0).count() + speech_onset_s);
  double call_late = c / 16000.0 - (std::chrono::duration<double>(t_tone - t0).count() + 1.0);
  std::printf("onsets: mic %.3f s, call %.3f s after the start; offset error %.1f ms (mic %+.1f ms, call %+.1f ms)\n",
              m / 16000.0, c / 16000.0, (recorded - played) * 1000, mic_late * 1000, call_late * 1000);

  // call.wav holds the tone (440 Hz: about 440 zero crossings in half a second), mic.wav does not.
  int crossings = 0;
  for (size_t i = c + 1600; i < c + 1600 + 8000 && i < call.samples.size(); ++i)
    crossings += (call.samples[i - 1] < 0) != (call.samples[i] < 0);
  EXPECT_NEAR(crossings, 440, 20);
  int mic_peak_before_speech = 0;
  for (size_t i = 0; i < m; ++i) mic_peak_before_speech = std::max(mic_peak_before_speech, std::abs(int(mic.samples[i])));
  EXPECT_LT(mic_peak_before_speech, 1600);
}

// Both capture threads on the same sound (the default source set to the speaker's monitor): whatever
// the server's own timing, the tracks must hold the sound at the same sample positions.
TEST_F(PulseCapture, BothTracksShareOneTimeLine) {
  ASSERT_EQ(run({"pactl", "set-default-source", "vspeaker.monitor"}), 0);
  fs::path dir = root_ / "shared";
  fs::create_directories(dir);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto start = SteadyClock::now();
  auto mic = spawn_capture_thread(
      {stop, start, "mic-capture", audio::CaptureDevice::kMicrophone, dir / "mic.wav", audio_.get(), nullptr});
  auto call = spawn_capture_thread(
      {stop, start, "system-capture", audio::CaptureDevice::kSystemOutput, dir / "call.wav", audio_.get(), nullptr});
  ASSERT_TRUE(mic.ok() && call.ok());
  std::this_thread::sleep_for(500ms);
  play_together({{"vspeaker", tone_samples(0.5, 1.0)}});
  std::this_thread::sleep_for(500ms);
  stop->store(true);
  EXPECT_FALSE(mic->join());
  EXPECT_FALSE(call->join());
  run({"pactl", "set-default-source", "vmic"});
  Wav m = read_wav(dir / "mic.wav"), c = read_wav(dir / "call.wav");
  size_t om = onset(m.samples), oc = onset(c.samples);
  ASSERT_LT(om, m.samples.size());
  ASSERT_LT(oc, c.samples.size());
  double diff_ms = (static_cast<double>(om) - static_cast<double>(oc)) / 16.0;
  std::printf("same sound: mic onset %zu, call onset %zu (%.1f ms apart)\n", om, oc, diff_ms);
  EXPECT_NEAR(diff_ms, 0.0, 20.0);
}

TEST_F(PulseCapture, NoServerIsAnErrorText) {
  std::string saved = std::getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", ("unix:" + (root_ / "no-such-socket").string()).c_str(), 1);
  auto stream = audio_->open_capture(audio::CaptureDevice::kMicrophone);
  auto clients = audio_->microphone_clients();
  auto probe = app_uses_microphone(env_, "Teams");
  setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().text, "Connection refused");
  ASSERT_FALSE(clients.ok());
  EXPECT_FALSE(probe.ok());  // callers read it as "not on the microphone"
}

TEST_F(PulseCapture, KilledRecordingLeavesReadableTracks) {
  fs::path dir = root_ / "killed";
  fs::create_directories(dir);
  pid_t rec = spawn({std::string(PARLAVINE_BIN_DIR) + "/parlavine-record-tracks", dir.string(), "60"});
  // Killed once both headers count 4.5 s: what they counted before the kill must still be readable after it.
  auto holds = [&](const char* name) { return read_wav(dir / name).data_bytes >= 2 * 72000u; };
  for (auto give_up = SteadyClock::now() + 50s; SteadyClock::now() < give_up && !(holds("mic.wav") && holds("call.wav"));)
    std::this_thread::sleep_for(100ms);
  end_process(rec, SIGKILL);
  for (const char* name : {"mic.wav", "call.wav"}) {
    Wav w = read_wav(dir / name);
    EXPECT_EQ(w.riff, w.data_bytes + 36) << name;
    EXPECT_LE(44u + w.data_bytes, w.file_size) << name;
    EXPECT_GE(w.samples.size(), 72000u) << name << " holds less than 4.5 s";
  }
}

TEST_F(PulseCapture, MicrophoneRemovedMidRecording) {
  start_stand_in_teams();
  Span span;
  span.before_start = SteadyClock::now();
  auto started = begin_recording(env_);
  span.after_start = SteadyClock::now();
  ASSERT_TRUE(started.ok()) << started.error().text;
  std::this_thread::sleep_for(2s);
  auto removed = SteadyClock::now();
  ASSERT_EQ(run({"pactl", "unload-module", "module-remap-source"}), 0);
  // Only monitors are left: what the speaker and the microphone feed play is not the microphone.
  play_together({{"micfeed", tone_samples(0.2, 1.0)}, {"vspeaker", tone_samples(0.2, 1.0)}});
  std::this_thread::sleep_until(span.after_start + 4s);
  span.before_stop = SteadyClock::now();
  auto stopped = finish_recording(env_);
  span.after_stop = SteadyClock::now();
  ASSERT_EQ(run({"pactl", "load-module", "module-remap-source", "source_name=vmic", "master=micfeed.monitor",
                 "channels=1", "source_properties=device.description=Virtual_Mic"}),
            0);
  run({"pactl", "set-default-source", "vmic"});
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  EXPECT_TRUE(stopped->failures.empty()) << stopped->failures.front().thread_name << " ended with: "
                                         << stopped->failures.front().error;
  Wav mic = read_wav(stopped->info.you_file);
  Wav call = read_wav(*stopped->info.call_audio_file);
  expect_sound_header(mic, "mic.wav");
  expect_sound_header(call, "call.wav");
  // The microphone's two seconds away are silence in mic.wav, so both tracks cover the whole recording.
  parlavine::testing::expect_covers_recording(mic.samples.size(), span, "mic.wav");
  parlavine::testing::expect_covers_recording(call.samples.size(), span, "call.wav");
  int mic_peak_after = 0;
  auto removed_at = static_cast<size_t>(std::chrono::duration<double>(removed - span.before_start).count() * 16000);
  for (size_t i = removed_at + 3200; i < mic.samples.size(); ++i)
    mic_peak_after = std::max(mic_peak_after, std::abs(int(mic.samples[i])));
  EXPECT_LT(mic_peak_after, 1600) << "mic.wav took a monitor for the microphone";
  EXPECT_LT(onset(call.samples), call.samples.size()) << "no tone in call.wav";
  bool told = false, failed = false;
  for (const auto& e : shell_.events()) {
    told |= e.name == "recording-track-notice" && e.payload.value("thread", "") == "mic-capture" &&
            e.payload.value("text", "") == "The microphone was disconnected; recording goes on when one is back";
    failed |= e.name == "recording-track-error";
  }
  EXPECT_TRUE(told);
  EXPECT_FALSE(failed);
}

TEST_F(PulseCapture, WatchLoopPromptsAndStopsAfterTheAppLeaves) {
  start_stand_in_teams();
  WatchState s;
  watch_pass(env_, s, WatchClock::now());
  ASSERT_EQ(shell_.created().size(), 1u);
  EXPECT_EQ(shell_.created()[0].label, "toast");
  EXPECT_EQ(shell_.created()[0].url, "toast.html?mode=prompt&app=Teams");

  auto started = begin_recording(env_);
  ASSERT_TRUE(started.ok()) << started.error().text;
  watch_pass(env_, s, WatchClock::now());  // seen on the microphone
  teams_.reset();
  auto left = WatchClock::now();
  bool stopped = false;
  while (!stopped && WatchClock::now() - left < 20s) {
    std::this_thread::sleep_for(1s);
    watch_pass(env_, s, WatchClock::now());
    stopped = !current_recording_info(state_);
  }
  EXPECT_TRUE(stopped);
  EXPECT_GE(WatchClock::now() - left, 10s);
}

}  // namespace
}  // namespace parlavine::recording
