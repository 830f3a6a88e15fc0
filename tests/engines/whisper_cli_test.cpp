// whisper-cli as the program runs it: a child process given argv, its result read from the -oj -of file.
// Runs the real CLI on the tiny random model, so the text is gibberish: the JSON contract is what is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engines/engine_support.h"

namespace parlavine::engines_test {
namespace {

namespace fs = std::filesystem;

struct CliCase {
  const char* name;
  const char* wav;
  const char* language;
  bool vad;
};

class WhisperCliTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(WhisperCliTest, WritesTheTranscriptJson) {
  const CliCase& c = GetParam();
  const fs::path cli = whisper_cli();
  const fs::path model = fixture("whisper-tiny-random.bin");
  const fs::path wav = fixture(c.wav);
  ASSERT_TRUE(fs::exists(cli)) << cli;
  ASSERT_TRUE(fs::exists(model)) << model;
  ASSERT_TRUE(fs::exists(wav)) << wav;

  TempDir dir;
  const fs::path stem = dir.path / "out";
  std::vector<std::string> argv = {cli.string(), "-m", model.string(), "-f", wav.string(), "-l", c.language,
                                   "-t", "2", "-oj", "-of", stem.string()};
  if (c.vad) {
    const fs::path vad = fixture("ggml-silero-vad.bin");
    ASSERT_TRUE(fs::exists(vad)) << vad;
    argv.insert(argv.end(), {"--vad", "-vm", vad.string()});
  }
  const ProcessResult run = run_process(argv);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  const fs::path json_path = stem.string() + ".json";
  ASSERT_TRUE(fs::exists(json_path)) << run.output;
  const nlohmann::json out = read_json(json_path);
  EXPECT_EQ(out.at("params").at("language"), c.language);
  EXPECT_EQ(out.at("result").at("language"), c.language);
  EXPECT_TRUE(out.at("model").at("multilingual").get<bool>());
  const auto& segments = out.at("transcription");
  ASSERT_TRUE(segments.is_array());
  for (const auto& s : segments) {
    EXPECT_TRUE(s.at("text").is_string());
    const auto& offsets = s.at("offsets");
    EXPECT_LE(offsets.at("from").get<long>(), offsets.at("to").get<long>());
    EXPECT_TRUE(s.at("timestamps").at("from").is_string());
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, WhisperCliTest,
                         ::testing::Values(CliCase{"English", "speech-en.wav", "en", false},
                                           CliCase{"French", "speech-fr.wav", "fr", false},
                                           CliCase{"EnglishWithVad", "speech-pauses-en.wav", "en", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The exit status is not the whole contract: an unknown flag still exits 0, so callers must look for the file.
TEST(WhisperCliErrors, FailedRunsLeaveNoJson) {
  const fs::path model = fixture("whisper-tiny-random.bin");
  const fs::path wav = fixture("speech-en.wav");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool exits_zero;
  };
  const std::vector<Case> cases = {
      {"missing model", {"-m", "/nonexistent/model.bin", "-f", wav.string()}, false},
      {"missing audio", {"-m", model.string(), "-f", "/nonexistent/audio.wav"}, false},
      {"unknown flag", {"-m", model.string(), "-f", wav.string(), "--no-such-flag"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path stem = dir.path / "out";
    std::vector<std::string> argv = {whisper_cli().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-oj", "-of", stem.string()});
    const ProcessResult run = run_process(argv);
    EXPECT_EQ(run.exit_code == 0, c.exits_zero) << run.output;
    EXPECT_FALSE(fs::exists(stem.string() + ".json"));
  }
}

}  // namespace
}  // namespace parlavine::engines_test
