// The warm dictation engine against whisper-cli on the real base weights (fixtures/real, label real-weights):
// the same dictation settings give the same segments and the same text, one dictation after another in one
// engine process.
#include "dictation/stt.h"

#include <gtest/gtest.h>

#include "transcription/resample.h"
#include "transcription/vad.h"

namespace parlavine::dictation {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = PARLAVINE_FIXTURES_DIR;
const fs::path kEngines = fs::path(PARLAVINE_BIN_DIR) / "whisper-engine";

std::string segments_text(const transcription::EngineTranscript& t) {
  std::string out = t.language;
  for (const auto& s : t.segments) out += " | " + std::to_string(s.key) + s.text;
  return out;
}

TEST(WarmDictationRealWeights, SameTextAsWhisperCliForEachSetting) {
  const fs::path model = kFixtures / "real" / "ggml-base.bin";
  ASSERT_TRUE(fs::exists(model)) << "missing real weights: " << model;
  struct Case {
    const char* speech;
    const char* language;  // as dictation_language_code gives it
    const char* vocabulary;
    const char* heard;     // a word the text must hold
  } cases[] = {
      {"speech-en", "en", "Lisbon, kombucha", "meeting"},
      {"speech-en", "auto", "", "meeting"},
      {"speech-fr", "fr", "Lisbonne", "Bonjour"},
      {"speech-fr", "auto", "", "Bonjour"},
      {"speech-pauses-en", "en", "", "engineering"},
  };
  for (const Case& c : cases) {
    auto audio = transcription::load_track_16k(kFixtures / (std::string(c.speech) + ".wav"));
    ASSERT_TRUE(audio.ok()) << audio.error().text;
    auto ranges = transcription::detect_speech(kFixtures / "ggml-silero-vad.bin", *audio);
    ASSERT_TRUE(ranges.ok() && !ranges->empty()) << c.speech;
    auto [begin, end] = speech_cut(*ranges, audio->size());
    std::span<const float> cut = std::span<const float>(*audio).subspan(begin, end - begin);
    uint32_t ctx = dictation_audio_context(cut.size());
    std::optional<std::string> hint = vocabulary_hint(c.vocabulary);

    auto cold = transcription::run_whisper_cli(kEngines / "whisper-cli", model, cut, c.language, ctx, hint);
    auto warm = dictation_engine().run(kEngines / "whisper-warm", model, cut, c.language, ctx, hint);
    ASSERT_TRUE(cold.ok()) << cold.error().text;
    ASSERT_TRUE(warm.ok()) << warm.error().text;
    EXPECT_EQ(segments_text(*warm), segments_text(*cold)) << c.speech << " " << c.language;
    std::string text = join_segments(warm->segments);
    EXPECT_EQ(text, join_segments(cold->segments));
    EXPECT_NE(text.find(c.heard), std::string::npos) << text;
  }
  dictation_engine().release();
}

}  // namespace
}  // namespace parlavine::dictation
