#include "transcription/engine_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "models/threads.h"
#include "transcription/resample.h"
#include "transcription/testing/fake_engine.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::set_plan;
using testing::TempDir;

const fs::path kFake = FAKE_WHISPER_CLI;
const std::string kGoodResult =
    R"({"systeminfo":"x","result":{"language":"fr"},"transcription":[{"offsets":{"from":1000,"to":2000},"text":" Bonjour","extra":1},{"offsets":{"from":-30,"to":0},"text":"x"}]})";

class EngineRunner : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("PARLAVINE_DEBUG_DIR"); }
  TempDir dir{"runner"};
};

TEST_F(EngineRunner, CommandLinePathAndResult) {
  set_plan(dir.path, {{"argv_file", (dir.path / "argv").string()}, {"path_file", (dir.path / "path").string()},
                      {"result", kGoodResult}});
  auto r = run_whisper_cli(kFake, "/models/m.bin", std::vector<float>{}, "auto", std::nullopt, std::string("   "));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->language, "fr");
  ASSERT_EQ(r->segments.size(), 2u);
  EXPECT_EQ(r->segments[0].key, 150);
  EXPECT_EQ(r->segments[0].text, " Bonjour");
  EXPECT_EQ(r->segments[1].key, -1);

  std::string argv = read_file(dir.path / "argv");
  std::vector<std::string> lines;
  for (size_t s = 0, e; (e = argv.find('\n', s)) != std::string::npos; s = e + 1) lines.push_back(argv.substr(s, e - s));
  ASSERT_EQ(lines.size(), 23u);  // 22 arguments and the run marker
  const fs::path wav = lines[3];
  const std::vector<std::string> expected = {
      "--model", "/models/m.bin", "--file", wav.string(), "--language", "auto", "--threads",
      std::to_string(models::thread_count()), "--beam-size", "1", "--best-of", "1", "--suppress-nst",
      "--no-prints", "--output-json", "--max-len", "1", "--split-on-word", "--audio-ctx", "0", "--output-file",
      (wav.parent_path() / "result").string(), "--"};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 23), expected);
  EXPECT_EQ(wav.filename(), "speech.wav");
  EXPECT_EQ(wav.parent_path().filename().string().rfind("parlavine-whisper-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_FALSE(fs::exists(wav.parent_path())) << "working folder removed";
  std::string path = read_file(dir.path / "path");
  EXPECT_EQ(path.rfind(fs::read_symlink("/proc/self/exe").parent_path().string() + ":", 0), 0u) << path;
}

TEST_F(EngineRunner, PromptAndAudioContext) {
  set_plan(dir.path, {{"argv_file", (dir.path / "argv").string()}, {"result", kGoodResult}});
  ASSERT_TRUE(run_whisper_cli(kFake, "m", std::vector<float>(16, 0.1f), "en", 768u, std::string(" hi there ")).ok());
  std::string argv = read_file(dir.path / "argv");
  EXPECT_NE(argv.find("--audio-ctx\n768\n"), std::string::npos);
  EXPECT_NE(argv.find("--prompt\n hi there \n--\n"), std::string::npos);
}

TEST_F(EngineRunner, FailureTexts) {
  struct Case {
    nlohmann::json plan;
    std::string expected;
  } cases[] = {
      {{{"exit", 1}, {"stderr", "error: failed to load model\n"}},
       "Speech engine failed (exit code: 1): error: failed to load model"},
      {{{"exit", 0}}, "No such file or directory (os error 2)"},
      {{{"result", kGoodResult}, {"stderr", " dying\n"}, {"signal", 9}},
       "Speech engine failed (killed by signal 9): dying"},
      {{{"result", R"({"result":{"language":"en"}})"}}, "missing field `transcription` at line 1 column 28"},
      {{{"result", R"({"result":{"language":"en","language":"fr"},"transcription":[]})"}},
       "duplicate field `language` at line 1 column 42"},
      {{{"result", R"({"result":{"language":"en"},"transcription":[{"offsets":{"from":1.5,"to":2},"text":""}]})"}},
       "invalid type: floating point `1.5`, expected i64 at line 1 column 67"},
      {{{"result", R"({"result":{"language":"en"},"transcription":[]} x)"}}, "trailing characters at line 1 column 49"},
  };
  for (const auto& c : cases) {
    set_plan(dir.path, c.plan);
    auto r = run_whisper_cli(kFake, "m", std::vector<float>{0.5f}, "en", std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.expected;
    EXPECT_EQ(r.error().text, c.expected);
  }
  auto missing = run_whisper_cli("/nonexistent/whisper-cli", "m", std::vector<float>{}, "en", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "Couldn't start the speech engine (/nonexistent/whisper-cli): No such file or directory (os error 2)");
}

TEST_F(EngineRunner, BrokenCharactersReadAsReplacement) {
  std::ofstream(dir.path / "raw.json", std::ios::binary)
      << "{\"result\":{\"language\":\"en\"},\"transcription\":[{\"offsets\":{\"from\":0,\"to\":10},\"text\":\"a\xC3\"},"
         "{\"offsets\":{\"from\":0,\"to\":10},\"text\":\"b\x01\\\"\n\"}]}";
  set_plan(dir.path, {{"result_file", (dir.path / "raw.json").string()}});
  auto r = run_whisper_cli(kFake, "m", std::vector<float>{}, "en", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->segments.at(0).text, "a\xEF\xBF\xBD");
  EXPECT_EQ(r->segments.at(1).text, "b \" ");  // raw control characters inside a string become spaces
}

TEST_F(EngineRunner, ArrayFormIsRead) {
  set_plan(dir.path, {{"result", R"([["en"],[[[0,100],"a"]]])"}});
  auto r = run_whisper_cli(kFake, "m", std::vector<float>{}, "en", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->segments.at(0).key, 5);
}

TEST_F(EngineRunner, HungEngineIsKilledAndChattyEngineDoesNotBlock) {
  set_plan(dir.path, {{"sleep_ms", 20000}, {"stderr", "still busy"}});
  auto hung = run_whisper_cli(kFake, "m", std::vector<float>{}, "en", std::nullopt, std::nullopt, std::chrono::seconds(1));
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().text, "Speech engine failed (timed out after 1 s): ");

  set_plan(dir.path, {{"spam_bytes", 4 << 20}, {"result", kGoodResult}});
  auto chatty = run_whisper_cli(kFake, "m", std::vector<float>{}, "en", std::nullopt, std::nullopt, std::chrono::seconds(60));
  EXPECT_TRUE(chatty.ok()) << chatty.error().text;
}

TEST_F(EngineRunner, DebugFolderKeepsPrivateWorkingFolder) {
  fs::path debug = dir.path / "debug" / "deeper";
  ::setenv("PARLAVINE_DEBUG_DIR", debug.c_str(), 1);
  set_plan(dir.path, {{"result", kGoodResult}});
  ASSERT_TRUE(run_whisper_cli(kFake, "m", std::vector<float>(100, 0.2f), "en", std::nullopt, std::nullopt).ok());
  std::vector<fs::path> kept{fs::directory_iterator(debug), fs::directory_iterator()};
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(fs::exists(kept[0] / "speech.wav"));
  EXPECT_TRUE(fs::exists(kept[0] / "result.json"));
  EXPECT_EQ(fs::file_size(kept[0] / "speech.wav"), 44u + 200u);
  struct stat st;
  ASSERT_EQ(::stat(kept[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An empty value counts as unset: nothing lands in the current folder.
  fs::path cwd = dir.path / "cwd";
  fs::create_directories(cwd);
  fs::path old = fs::current_path();
  fs::current_path(cwd);
  ::setenv("PARLAVINE_DEBUG_DIR", "", 1);
  ASSERT_TRUE(run_whisper_cli(kFake, "m", std::vector<float>{}, "en", std::nullopt, std::nullopt).ok());
  fs::current_path(old);
  EXPECT_TRUE(fs::is_empty(cwd));
  ::unsetenv("PARLAVINE_DEBUG_DIR");
}

TEST_F(EngineRunner, RealEngineWithTinyModel) {
  const fs::path engine = fs::path(PARLAVINE_BIN_DIR) / "whisper-engine" / "whisper-cli";
  const fs::path model = fs::path(PARLAVINE_FIXTURES_DIR) / "whisper-tiny-random.bin";
  ASSERT_TRUE(fs::exists(engine)) << engine;
  ASSERT_TRUE(fs::exists(model)) << model;
  auto samples = load_track_16k(fs::path(PARLAVINE_FIXTURES_DIR) / "speech-en.wav");
  ASSERT_TRUE(samples.ok()) << samples.error().text;
  auto r = run_whisper_cli(engine, model, *samples, "en", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->language, "en");

  auto bad = run_whisper_cli(engine, dir.path / "missing.bin", *samples, "en", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.rfind("Speech engine failed (exit code: ", 0), 0u) << bad.error().text;
}

}  // namespace
}  // namespace parlavine::transcription
