// The conversation transcribed with real whisper base weights (fixtures/real, label real-weights).
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "platform/shell/fake_shell.h"
#include "transcription/fixes.h"
#include "transcription/resample.h"
#include "transcription/speakers.h"
#include "transcription/testing/fake_engine.h"
#include "transcription/testing/wav_fixture.h"
#include "transcription/testing/word_error.h"
#include "transcription/transcription.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = PARLAVINE_FIXTURES_DIR;

using testing::norm_words;
using testing::word_error_rate;

std::string sentences(const std::string& name) { return testing::spoken_sentences(kFixtures, name); }

class RealWeights : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(model)) << "missing real weights: " << model;
    folder = dir.path / "2025-03-14 09.05 AM - Teams - Call";
    fs::create_directories(folder);
  }
  std::vector<float> track(const std::string& name) { return load_track_16k(kFixtures / (name + ".wav")).value(); }

  testing::TempDir dir{"real"};
  shell::FakeShell app{dir.path};
  fs::path model = kFixtures / "real" / "ggml-base.bin";
  SpeechEnginePaths paths{model, kFixtures / "ggml-silero-vad.bin",
                          fs::path(PARLAVINE_BIN_DIR) / "whisper-engine" / "whisper-cli", {}};
  fs::path folder;
};

TEST_F(RealWeights, EnglishConversationGivesTheSpokenWordsInTheRightTurns) {
  auto en = track("speech-en"), pauses = track("speech-pauses-en");
  std::vector<float> call(16000 * 22, 0.0f), mic(16000 * 22, 0.0f);
  std::copy(en.begin(), en.end(), call.begin());
  std::copy(pauses.begin(), pauses.end(), mic.begin() + 16000 * 6);
  std::copy(en.begin(), en.end(), call.begin() + 16000 * 15);
  testing::write_wav(dir.path / "call.wav", call, 16000);
  testing::write_wav(dir.path / "mic.wav", mic, 16000);
  recording::RecordingInfo info;
  info.folder = folder.string();
  info.you_file = (dir.path / "mic.wav").string();
  info.call_audio_file = (dir.path / "call.wav").string();
  info.call_kind = "MS Teams";
  auto lang = transcribe_with(app, default_settings(), paths, info, folder);
  ASSERT_TRUE(lang.ok()) << lang.error().text;
  EXPECT_EQ(*lang, &kLanguages[0]);
  auto rows = turn_rows(testing::read_file(folder / "transcript.md"));
  ASSERT_EQ(rows.size(), 3u);
  const char* labels[] = {"Other person", "You", "Other person"};
  const int seconds[] = {0, 6, 15};
  std::string hyp;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].label, labels[i]);
    int at = std::stoi(rows[i].at.substr(0, 2)) * 60 + std::stoi(rows[i].at.substr(3, 2));
    EXPECT_NEAR(at, seconds[i] + 0.5, 1.0) << rows[i].at;
    hyp += rows[i].text + " ";
  }
  std::string ref = sentences("speech-en") + sentences("speech-pauses-en") + sentences("speech-en");
  double wer = word_error_rate(norm_words(ref), norm_words(hyp));
  RecordProperty("english_wer", std::to_string(wer));
  std::printf("English word error rate: %.1f%%\n", wer * 100);
  EXPECT_LE(wer, 0.30);
}

TEST_F(RealWeights, FrenchSentenceIsDetectedAndItsErrorRateReported) {
  testing::write_wav(dir.path / "mic.wav", track("speech-fr"), 16000);
  recording::RecordingInfo info;
  info.folder = folder.string();
  info.you_file = (dir.path / "mic.wav").string();
  info.call_kind = "Private recording";
  auto lang = transcribe_with(app, default_settings(), paths, info, folder);
  ASSERT_TRUE(lang.ok()) << lang.error().text;
  EXPECT_EQ(*lang, &kLanguages[1]);
  std::string hyp;
  for (const auto& r : turn_rows(testing::read_file(folder / "transcript.md"))) hyp += r.text + " ";
  double wer = word_error_rate(norm_words(sentences("speech-fr")), norm_words(hyp));
  RecordProperty("french_wer", std::to_string(wer));
  std::printf("French word error rate: %.1f%% (%s)\n", wer * 100, hyp.c_str());
}

}  // namespace
}  // namespace parlavine::transcription
