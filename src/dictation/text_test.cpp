// The pure text steps of a dictation: the clean-up and the speech-to-text helpers.
#include <gtest/gtest.h>

#include "dictation/cleanup.h"
#include "dictation/session.h"
#include "dictation/stt.h"

namespace parlavine::dictation {
namespace {

TEST(BasicCleanup, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"um so I think , we should go .", "So I think, we should go."},
      {"uh hmm\nhello", "Hello"},                        // a filler-only first line, then trimmed away
      {"first\num uh\nlast", "First\n\nLast"},           // stays as a blank line between two others
      {"Um, okay", "Okay"},                              // the comma goes with the filler
      {"the 1er prize", "The prize"},                    // key "er"
      {"uh-huh yes", "Uh-huh yes"},                      // key "uhhuh" stays
      {", hello", "Hello"},
      {"ßtraße", "SStraße"},
      {"a  \t b\r\nc", "A b\nC"},                        // carriage return vanishes with the white space
      {"one , , two . .", "One,, two.."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(basic_cleanup(c.in), c.out) << c.in;
}

TEST(SpeechToTextHelpers, LanguageAndEngine) {
  EXPECT_EQ(dictation_language_code("", "fr"), "fr");
  EXPECT_EQ(dictation_language_code("auto", "en"), "auto");
  EXPECT_EQ(dictation_language_code("EN", "fr"), "auto");
  EXPECT_EQ(dictation_language_code("en", "fr"), "en");
  EXPECT_EQ(engine_label(""), std::nullopt);
  EXPECT_EQ(engine_label("local"), std::nullopt);
  EXPECT_EQ(engine_label("openai"), "OpenAI");
  EXPECT_EQ(engine_label("groq"), "Groq");
  EXPECT_EQ(engine_label("mistral"), "Mistral");
  EXPECT_EQ(engine_label("Groq"), "your provider");
}

TEST(SpeechToTextHelpers, VocabularyHint) {
  EXPECT_EQ(vocabulary_hint("Lisbon;\nkombucha,"), "Lisbon, kombucha.");
  EXPECT_EQ(vocabulary_hint(" ,;\n, "), std::nullopt);
  EXPECT_EQ(vocabulary_hint(""), std::nullopt);
  EXPECT_EQ(vocabulary_hint("  São Paulo  "), "São Paulo.");
}

TEST(SpeechToTextHelpers, AudioContextAndCut) {
  EXPECT_EQ(dictation_audio_context(2 * 16000), 384u);
  EXPECT_EQ(dictation_audio_context(12 * 16000), 792u);
  EXPECT_EQ(dictation_audio_context(30 * 16000), 1500u);
  EXPECT_EQ(dictation_audio_context(0), 384u);
  EXPECT_EQ(dictation_audio_context(size_t(1) << 62), 1500u);  // saturates
  std::vector<transcription::SpeechRange> r = {{1000, 5000}, {20000, 30000}};
  EXPECT_EQ(speech_cut(r, 31000), std::make_pair(size_t(0), size_t(31000)));
  r = {{10000, 12000}};
  EXPECT_EQ(speech_cut(r, 40000), std::make_pair(size_t(6800), size_t(15200)));
}

TEST(SpeechToTextHelpers, JoinSegments) {
  std::vector<transcription::EngineSegment> segs = {
      {0, " hello "}, {0, "[BLANK_AUDIO]"}, {0, " (music) "}, {0, "  "}, {0, "[note"}, {0, "world"}};
  EXPECT_EQ(join_segments(segs), "hello [note world");
}

TEST(NotReadyDetail, WithAndWithoutDownload) {
  EXPECT_EQ(not_ready_detail(std::nullopt), "Getting dictation ready… One-time download, then it just works.");
  EXPECT_EQ(not_ready_detail(41.6), "Getting dictation ready… 42% One-time download, then it just works.");
  EXPECT_EQ(not_ready_detail(0.0), "Getting dictation ready… 0% One-time download, then it just works.");
}

}  // namespace
}  // namespace parlavine::dictation
