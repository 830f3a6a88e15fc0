// The engines on real weights (tests/fixtures/real-weights.sh puts them in <build>/fixtures/real):
// Whisper base must hear the words espeak-ng spoke, and Gemma 3 270M must load and answer reproducibly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engines/engine_support.h"
#include "engines/llama_support.h"

namespace parlavine::engines_test {
namespace {

namespace fs = std::filesystem;

struct HearCase {
  const char* name;
  const char* wav;
  const char* language;  // "auto" lets whisper detect it
  bool vad;
  std::vector<std::string> words;
};

class WhisperBaseTest : public ::testing::TestWithParam<HearCase> {};

TEST_P(WhisperBaseTest, HearsTheSpokenWords) {
  const HearCase& c = GetParam();
  const fs::path model = real_fixture("ggml-base.bin");
  ASSERT_TRUE(fs::exists(model)) << model << " is missing: run tests/fixtures/real-weights.sh";
  TempDir dir;
  const fs::path stem = dir.path / "out";
  std::vector<std::string> argv = {whisper_cli().string(), "-m", model.string(), "-f", fixture(c.wav).string(),
                                   "-l", c.language, "-t", "4", "-oj", "-of", stem.string()};
  if (c.vad) argv.insert(argv.end(), {"--vad", "-vm", fixture("ggml-silero-vad.bin").string()});
  const ProcessResult run = run_process(argv);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  const nlohmann::json out = read_json(stem.string() + ".json");
  EXPECT_EQ(out.at("result").at("language"), "en");
  std::string text;
  for (const auto& s : out.at("transcription")) text += s.at("text").get<std::string>() + " ";
  text = lower_ascii(text);
  for (const std::string& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << word << " not in: " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, WhisperBaseTest,
    ::testing::Values(HearCase{"English", "speech-en.wav", "en", false, {"meeting", "candidate", "tomorrow", "morning"}},
                      HearCase{"DetectedWithVad", "speech-pauses-en.wav", "auto", true,
                               {"thank you", "calling", "engineering", "afternoon"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GemmaSmall, AnswersReproducibly) {
  const fs::path path = real_fixture("gemma3-270m-q4_k_m.gguf");
  ASSERT_TRUE(fs::exists(path)) << path << " is missing: run tests/fixtures/real-weights.sh";
  llama_model_ptr model = load_llama_model(path);
  ASSERT_TRUE(model) << "libllama cannot load " << path;
  // This GGUF carries no chat template; libllama's built-in Gemma one applies.
  const char* tmpl = llama_model_chat_template(model.get(), nullptr);
  const std::string prompt = apply_chat_template(tmpl ? tmpl : "gemma", {{"user", "Name three colours."}});
  ASSERT_NE(prompt.find("<start_of_turn>user"), std::string::npos) << prompt;
  const std::string first = generate(model.get(), prompt, 7, 32);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, generate(model.get(), prompt, 7, 32));
}

}  // namespace
}  // namespace parlavine::engines_test
