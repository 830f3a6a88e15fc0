#include "transcription/mix.h"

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

}  // namespace
}  // namespace parlavine::transcription
