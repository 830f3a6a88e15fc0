// The echo step on call tracks it can't use, clipped microphones and many delay segments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/testing/temp_files.h"
#include "transcription/echo/echo.h"
#include "transcription/echo/track_window.h"
#include "transcription/resample.h"
#include "transcription/testing/wav_fixture.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t F = kEchoFrameSamples;

// Noise bursts of 2 s every 3 s at about -20 dBFS, in syllables of 4 Hz, and where they are.
struct Call {
  std::vector<float> samples;
  std::vector<SpeechRange> speech;
};

Call noise_bursts(double seconds, uint32_t seed = 3) {
  const size_t n = size_t(seconds * 16000);
  Call c{std::vector<float>(n, 0.0f), {}};
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  double low = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / 16000, pos = std::fmod(t, 3.0);
    low = 0.7 * low + gauss(rng);  // weighted to the low frequencies, as speech is
    if (pos < 2) c.samples[i] = float(0.04 * low * (0.3 + 0.7 * std::pow(std::sin(M_PI * 4 * pos), 2)));
  }
  for (uint64_t at = 0; at < n; at += 3 * 16000) c.speech.emplace_back(at, std::min<uint64_t>(at + 2 * 16000, n));
  return c;
}

// The microphone hearing `call` 0.4 x, `delay(i)` samples late at sample i, over noise at -66 dBFS.
template <typename Delay>
std::vector<float> echo_of(const std::vector<float>& call, Delay&& delay, uint32_t seed = 8) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<float> mic(call.size());
  for (size_t i = 0; i < mic.size(); ++i) {
    const int64_t j = int64_t(i) - delay(i);
    mic[i] = (j >= 0 ? 0.4f * call[size_t(j)] : 0.0f) + float(5.0e-4 * gauss(rng));
  }
  return mic;
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A call track with nothing in it to cancel leaves the microphone exactly as it was, every frame unclear (not
// the user's voice: nothing was judged), and says why, once.
TEST(CancelCallEcho, ACallTrackWithoutSoundIsToldAndLeavesTheMicrophone) {
  const Call sound = noise_bursts(20);
  const std::vector<float> mic = echo_of(sound.samples, [](size_t) { return 960; });
  struct Case {
    const char* what;
    std::vector<float> call;
    bool is_float;
    const char* told;
  } cases[] = {
      {"empty", {}, false, "the call track held no sound (it is empty)"},
      {"all zero", std::vector<float>(mic.size(), 0.0f), false, "the call track held no sound (silent throughout)"},
      {"not numbers", std::vector<float>(mic.size(), std::numeric_limits<float>::quiet_NaN()), true,
       "the call track could not be used (none of its samples is a number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    parlavine::testing::TempDir dir("echo");
    testing::write_wav(dir.path / "call.wav", c.call, 16000, 1, c.is_float ? 32 : 16, c.is_float);
    std::vector<float> cleaned = mic;
    ::testing::internal::CaptureStderr();
    // The speech ranges as detected elsewhere in the call would not be there; given, they change nothing.
    auto frames = cancel_call_echo(cleaned, dir.path / "call.wav", sound.speech, 2);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(frames.ok()) << frames.error().text;
    EXPECT_TRUE(cleaned == mic);
    ASSERT_EQ(frames->size(), (mic.size() + F - 1) / F);
    EXPECT_EQ(std::count(frames->begin(), frames->end(), EchoFrame::kUnclear), long(frames->size()));
    EXPECT_EQ(count_of(log, "[transcription] mic: echo cancellation: " + std::string(c.told) +
                                "; the microphone is kept as recorded\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "\n"), 1u) << log;
  }
}

// A microphone clipped at full scale keeps the canceller's learning: the echo after
// the clipped stretch is taken down as before it, the canceller prints nothing of its own, and the log says
// so once for the recording.
TEST(CancelCallEcho, AClippedMicrophoneIsToldOnceAndTheEchoAfterItStillGoes) {
  const Call call = noise_bursts(90);
  std::vector<float> mic = echo_of(call.samples, [](size_t) { return 960; });
  const uint64_t clip_s = 30 * 16000, clip_e = 40 * 16000;
  for (uint64_t i = clip_s; i < clip_e; ++i)  // a howl at 6 kHz far over full scale (feedback)
    mic[i] = std::fmax(-1.0f, std::fmin(1.0f, float(mic[i] + 3 * std::sin(2 * M_PI * 6000 * double(i) / 16000))));
  parlavine::testing::TempDir dir("echo");
  testing::write_wav(dir.path / "call.wav", call.samples, 16000);
  testing::write_wav(dir.path / "mic.wav", mic, 16000);
  const std::vector<float> raw = load_track_16k(dir.path / "mic.wav").value();
  std::vector<float> cleaned = raw;
  ::testing::internal::CaptureStderr();
  auto frames = cancel_call_echo(cleaned, dir.path / "call.wav", call.speech, 2);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(frames.ok()) << frames.error().text;
  EXPECT_EQ(count_of(log, "warning"), 0u) << log.substr(0, 400);
  EXPECT_EQ(count_of(log, "[transcription] mic: echo cancellation: the microphone is at full scale (clipped) in "
                          "places; there it is kept as recorded\n"),
            1u)
      << log.substr(0, 400);
  // Every burst's echo from the one after the clipped stretch on: 10 dB down.
  auto energy = [](const std::vector<float>& x, uint64_t s, uint64_t e) {
    double sum = 0;
    for (uint64_t j = s; j < e; ++j) sum += double(x[j]) * x[j];
    return sum;
  };
  for (uint64_t at = 42 * 16000; at + 2 * 16000 + 960 <= raw.size(); at += 3 * 16000) {
    const uint64_t s = at + 960, e = s + 2 * 16000;
    EXPECT_LT(10 * std::log10(energy(cleaned, s, e) / energy(raw, s, e)), -10.0) << "burst at " << at / 16000 << " s";
  }
}

// A delay that changes every 12 s (five segments a minute): every segment is checked and fed, on one worker
// or four, with the same cleaned microphone and classes bit for bit.
TEST(CancelCallEcho, ManySegmentsGiveTheSameWithOneAndFourWorkers) {
  const Call call = noise_bursts(150);
  auto delay = [](size_t i) { return (i / (12 * 16000)) % 2 ? 2880 : 640; };  // 180 ms, 40 ms
  parlavine::testing::TempDir dir("echo");
  testing::write_wav(dir.path / "call.wav", call.samples, 16000);
  testing::write_wav(dir.path / "mic.wav", echo_of(call.samples, delay), 16000);
  const std::vector<float> raw = load_track_16k(dir.path / "mic.wav").value();
  auto alignment = find_echo_alignment(raw, dir.path / "call.wav", call.speech, 4);
  ASSERT_TRUE(alignment.ok());
  ASSERT_GE(alignment->segments.size(), 8u);  // the scene is what it is meant to be
  std::vector<float> one = raw, four = raw;
  auto frames_one = cancel_call_echo(one, dir.path / "call.wav", call.speech, 1);
  auto frames_four = cancel_call_echo(four, dir.path / "call.wav", call.speech, 4);
  ASSERT_TRUE(frames_one.ok() && frames_four.ok());
  EXPECT_TRUE(one == four);
  EXPECT_TRUE(*frames_one == *frames_four);
  // And the echo is taken down in every segment, from 4 s after its start on.
  for (uint64_t at = 0; at + 12 * 16000 <= raw.size(); at += 12 * 16000) {
    double before = 0, after = 0;
    for (uint64_t j = at + 4 * 16000; j < at + 12 * 16000; ++j) before += double(raw[j]) * raw[j], after += double(four[j]) * four[j];
    EXPECT_LT(10 * std::log10(after / before), -6.0) << "segment at " << at / 16000 << " s";
  }
}

// A window that steps back reads what reading the track from its start gives there, at the track's rate or
// another.
TEST(TrackWindow, SteppingBackGivesTheSamplesOfTheWholeTrack) {
  const Call call = noise_bursts(20);
  std::vector<float> at48;
  for (float x : call.samples) at48.insert(at48.end(), 3, x);
  parlavine::testing::TempDir dir("echo");
  testing::write_wav(dir.path / "16.wav", call.samples, 16000);
  testing::write_wav(dir.path / "48.wav", at48, 48000);
  for (const char* name : {"16.wav", "48.wav"}) {
    SCOPED_TRACE(name);
    const std::vector<float> whole = load_track_16k(dir.path / name).value();
    auto window = TrackWindow::open(dir.path / name, 100);
    ASSERT_TRUE(window.ok());
    const int64_t n = int64_t(whole.size());
    for (int64_t from : {int64_t(200000), int64_t(199950), int64_t(5), int64_t(-40), int64_t(250000), int64_t(1000),
                         n - 10, int64_t(17)}) {
      auto got = window->get(from, from + 500);
      ASSERT_TRUE(got.ok());
      for (int64_t i = 0; i < 500; ++i) {
        const int64_t j = from + i;
        ASSERT_EQ((*got)[i], j >= 0 && j < n ? whole[size_t(j)] : 0.0f) << "from " << from << ", sample " << j;
      }
    }
  }
}

}  // namespace
}  // namespace parlavine::transcription
