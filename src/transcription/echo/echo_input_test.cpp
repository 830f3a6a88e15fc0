// The echo step on many delay segments, and the far track's window.
#include <gtest/gtest.h>

#include <cmath>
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
