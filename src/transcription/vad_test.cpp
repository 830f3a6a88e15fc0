#include "transcription/vad.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "transcription/resample.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = PARLAVINE_FIXTURES_DIR;
const fs::path kVad = kFixtures / "ggml-silero-vad.bin";

TEST(DetectSpeech, FindsTheSentencesOfARealRecording) {
  ASSERT_TRUE(fs::exists(kVad)) << kVad;
  auto samples = load_track_16k(kFixtures / "speech-pauses-en.wav");
  ASSERT_TRUE(samples.ok()) << samples.error().text;
  auto ranges = detect_speech(kVad, *samples);
  ASSERT_TRUE(ranges.ok()) << ranges.error().text;
  auto sidecar = nlohmann::json::parse(std::ifstream(kFixtures / "speech-pauses-en.json"));
  const auto& segs = sidecar["segments"];
  ASSERT_EQ(ranges->size(), segs.size());
  for (size_t i = 0; i < segs.size(); ++i) {
    EXPECT_NEAR(double((*ranges)[i].first) / 16000, segs[i]["start_s"].get<double>(), 0.35) << i;
    EXPECT_NEAR(double((*ranges)[i].second) / 16000, segs[i]["end_s"].get<double>(), 0.35) << i;
    EXPECT_LE((*ranges)[i].second, samples->size());
  }
}

TEST(DetectSpeech, SilenceAndFailures) {
  auto silent = detect_speech(kVad, std::vector<float>(32000, 0.0f));
  ASSERT_TRUE(silent.ok());
  EXPECT_TRUE(silent->empty());
  auto missing = detect_speech(kFixtures / "no-such-model.bin", std::vector<float>(16000, 0.0f));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "Whisper returned a null pointer.");
  auto invalid = detect_speech(fs::path(std::string("/tmp/\xff\xfe.bin")), std::vector<float>(16000, 0.0f));
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().text, "Invalid VAD model path");
}

TEST(DetectSpeech, CentisecondConversionSaturates) {
  EXPECT_EQ(centiseconds_to_sample(1.5f), 240u);
  EXPECT_EQ(centiseconds_to_sample(-3.0f), 0u);
  EXPECT_EQ(centiseconds_to_sample(std::nanf("")), 0u);
  EXPECT_EQ(centiseconds_to_sample(3e38f), UINT64_MAX);
}

}  // namespace
}  // namespace parlavine::transcription
