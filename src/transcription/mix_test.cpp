#include "transcription/mix.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "transcription/resample.h"
#include "transcription/testing/fake_engine.h"
#include "transcription/testing/wav_fixture.h"
#include "transcription/wav.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;

std::vector<float> read_mix(const fs::path& p) {
  auto r = WavReader::open(p);
  EXPECT_TRUE(r.ok());
  std::vector<float> out;
  for (;;) {
    auto s = r->next();
    if (!s.ok() || !*s) break;
    out.push_back(**s * 32768.0f / 32767.0f);
  }
  return out;
}

TEST(Mix, GainBounds) {
  MixPlan p;
  EXPECT_EQ(mic_gain(p), 1.0f);
  p.mic_has_ranges = true;
  p.mic_level = 0.001;
  EXPECT_EQ(mic_gain(p), 20.0f);
  p.mic_level = 0.5;
  EXPECT_EQ(mic_gain(p), 1.0f);
  p.mic_level = 0.035;
  EXPECT_NEAR(mic_gain(p), 2.0f, 1e-5);
  p.call_file = "call.wav";
  p.call_level = 0.07;
  p.mic_level = 0.007;
  EXPECT_NEAR(mic_gain(p), 10.0f, 1e-4);
  EXPECT_NEAR(range_rms(std::vector<float>{0.5f, -0.5f, 3.0f}, std::vector<SpeechRange>{{0, 2}, {5, 9}}), 0.5, 1e-9);
  EXPECT_EQ(range_rms(std::vector<float>{0.5f}, std::vector<SpeechRange>{}), 0.0);
}

TEST(Mix, CallCopiedMicFadedOverKeptRangesLongerTrackLength) {
  testing::TempDir dir("mix");
  // Constant tracks: after the 63-sample filter start they read back as the constants.
  testing::write_wav(dir.path / "call.wav", std::vector<float>(3000, 0.1f), 16000);
  testing::write_wav(dir.path / "mic.wav", std::vector<float>(5000, 0.2f), 16000);
  MixPlan p;
  p.call_file = dir.path / "call.wav";
  p.call_length = 3000;
  p.mic_file = dir.path / "mic.wav";
  p.mic_length = 5000;
  p.mic_ranges = {{1000, 2000}, {4000, 6000}};
  p.mic_has_ranges = false;  // gain 1
  ASSERT_TRUE(write_mix(p, dir.path / "recording.wav").ok());
  auto out = read_mix(dir.path / "recording.wav");
  ASSERT_EQ(out.size(), 5000u);
  EXPECT_NEAR(out[500], 0.1f, 1e-3);    // call alone
  EXPECT_NEAR(out[1000], 0.1f, 1e-3);   // first sample of a range: weight 0
  EXPECT_NEAR(out[1160], 0.2f, 1e-3);   // half-way up the fade: 0.1 + 0.2 * 0.5
  EXPECT_NEAR(out[1500], 0.3f, 1e-3);
  EXPECT_NEAR(out[3500], 0.0f, 1e-3);   // after the call ends, outside mic ranges
  EXPECT_NEAR(out[4840], 0.1f, 1e-3);   // range end cut to the mic length: half-way down the fade-out
  EXPECT_LT(out[4999], 0.01f);
}

// Without a call track the whole microphone track is the one range: raised towards 0.07 by the level of its
// detected speech (gain 1 to 20), faded in and out over 320 samples, clamped to [-1, 1] when written.
TEST(Mix, WithoutCallTheMicIsTheTrackWithGainAndFades) {
  testing::TempDir dir("mix-mic");
  struct Case {
    float value;      // the constant microphone track
    double level;     // RMS of its detected speech
    bool has_ranges;  // speech was detected
    float gain;
  } cases[] = {
      {0.01f, 0.01, true, 7.0f},    // 0.07 / 0.01
      {0.01f, 0.001, true, 20.0f},  // at most 20
      {0.3f, 0.3, true, 1.0f},      // never attenuated
      {0.01f, 0.01, false, 1.0f},   // no speech: unchanged
      {-0.2f, 0.005, true, 14.0f},  // -2.8 is written as -1
  };
  constexpr uint64_t kLength = 4000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    testing::write_wav(dir.path / "mic.wav", std::vector<float>(kLength, c.value), 16000);
    MixPlan p;
    p.mic_file = dir.path / "mic.wav";
    p.mic_length = kLength;
    p.mic_level = c.level;
    p.mic_has_ranges = c.has_ranges;
    p.mic_ranges = {{0, kLength}};
    EXPECT_NEAR(mic_gain(p), c.gain, 1e-4);
    ASSERT_TRUE(write_mix(p, dir.path / "recording.wav").ok());
    auto out = read_mix(dir.path / "recording.wav");
    ASSERT_EQ(out.size(), kLength);
    EXPECT_EQ(out[0], 0.0f);  // weight 0 at the range start
    int wrong = 0;
    for (uint64_t j = 64; j < kLength; ++j) {  // past the reader's filter start
      float w = std::min(std::min(float(j) / 320.0f, 1.0f), std::min(float(kLength - j) / 320.0f, 1.0f));
      float want = std::clamp(c.value * c.gain * w, -1.0f, 1.0f);
      if (std::abs(out[j] - want) > 1e-3f && wrong++ < 3)
        ADD_FAILURE() << "sample " << j << ": " << out[j] << " not " << want;
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace parlavine::transcription
