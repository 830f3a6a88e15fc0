// The warm engine against whisper-cli runs: the project's fake engine speaks both (whisper-warm's protocol
// when started with --serve), the real engines run the tiny random model.
#include "transcription/warm_engine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "transcription/resample.h"
#include "transcription/testing/fake_engine.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
using testing::set_plan;
using testing::TempDir;

const fs::path kFake = FAKE_WHISPER_CLI;
const std::string kResult =
    R"({"result":{"language":"fr"},"transcription":[{"offsets":{"from":1000,"to":2000},"text":" Bonjour"}]})";

// A run's outcome as one comparable text.
std::string outcome(const Result<EngineTranscript>& r) {
  if (!r.ok()) return "error: " + r.error().text;
  std::string out = "language " + r->language;
  for (const auto& s : r->segments) out += " | " + std::to_string(s.key) + s.text;
  return out;
}

size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// A child that ended and is not reaped yet.
bool is_zombie(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t paren = line.rfind(')');
  return paren != std::string::npos && line.substr(paren + 2, 1) == "Z";
}

class Warm : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("PARLAVINE_DEBUG_DIR"); }
  TempDir dir{"warm"};
};

TEST_F(Warm, EveryOutcomeReadsAsTheWhisperCliRun) {
  const std::vector<float> audio(1600, 0.25f);
  const nlohmann::json plans[] = {
      {{"result", kResult}, {"stderr", "chatter"}},
      {{"exit", 1}, {"stderr", "error: failed to load model\n"}},
      {{"exit", 0}},
      {{"result", kResult}, {"stderr", " dying\n"}, {"signal", 9}},
      {{"stderr", "GGML_ASSERT(x) failed\n"}, {"signal", SIGABRT}},
      {{"result", R"({"result":{"language":"en"}})"}},
      {{"result", R"({"result":{"language":"en"},"transcription":[]} x)"}},
      {{"sleep_ms", 20000}, {"stderr", "still busy"}},
      {{"spam_bytes", 4 << 20}, {"result", kResult}},
  };
  for (const auto& plan : plans) {
    set_plan(dir.path, plan);
    auto timeout = std::chrono::seconds(plan.contains("sleep_ms") ? 1 : 60);
    auto cold = run_whisper_cli(kFake, "m", audio, "en", 400u, std::string("Lisbon."), timeout);
    WarmEngine warm;
    auto hot = warm.run(kFake, "m", audio, "en", 400u, std::string("Lisbon."), {}, timeout);
    EXPECT_EQ(outcome(hot), outcome(cold)) << plan.dump();
    EXPECT_EQ(warm.engine_pid().has_value(), cold.ok()) << "a failed run ends the engine: " << plan.dump();
  }
  WarmEngine warm;
  auto missing = warm.run("/nonexistent/whisper-warm", "m", audio, "en", std::nullopt, std::nullopt);
  EXPECT_EQ(outcome(missing),
            "error: Couldn't start the speech engine (/nonexistent/whisper-warm): No such file or directory (os error 2)");
}

TEST_F(Warm, OneProcessUntilItDiesOrTheModelChanges) {
  const fs::path starts = dir.path / "starts", argv = dir.path / "argv";
  set_plan(dir.path, {{"result", kResult}, {"starts_file", starts.string()}, {"argv_file", argv.string()}});
  const fs::path model = dir.path / "m.bin", other = dir.path / "other.bin";
  std::ofstream(model) << "weights";
  std::ofstream(other) << "weights";
  const fs::path engine = dir.path / "whisper-warm";
  fs::copy_file(kFake, engine);
  WarmEngine warm;
  auto run = [&](const fs::path& m) { return warm.run(engine, m, std::vector<float>(160, 0.1f), "auto", 384u, std::nullopt); };

  ASSERT_TRUE(run(model).ok());
  std::optional<int> first = warm.engine_pid();
  ASSERT_TRUE(first);
  ASSERT_TRUE(run(model).ok());
  EXPECT_EQ(warm.engine_pid(), first);
  EXPECT_EQ(lines_of(starts), 1u);
  EXPECT_EQ(lines_of(argv), 2u * 23u);  // each run's 22 arguments and its marker

  ::kill(*first, SIGKILL);  // ended between runs (out of memory, say)
  while (!is_zombie(*first)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(run(model).ok()) << "a fresh engine takes the run";
  EXPECT_EQ(lines_of(starts), 2u);
  ASSERT_TRUE(run(other).ok());
  EXPECT_EQ(lines_of(starts), 3u);
  std::ofstream(other) << "new weights";  // downloaded again
  ASSERT_TRUE(run(other).ok());
  EXPECT_EQ(lines_of(starts), 4u);
  ASSERT_TRUE(run(other).ok());
  EXPECT_EQ(lines_of(starts), 4u);
  fs::remove(engine);  // the program updated in place
  fs::copy_file(kFake, engine);
  fs::last_write_time(engine, fs::last_write_time(engine) + std::chrono::seconds(5));
  ASSERT_TRUE(run(other).ok());
  EXPECT_EQ(lines_of(starts), 5u);
}

TEST_F(Warm, IdleEngineEndsByItselfAfterTheLimit) {
  set_plan(dir.path, {{"result", kResult}});
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  WarmEngine warm({.idle_limit = std::chrono::seconds(600),
                   .now = [now] { return *now; },
                   .watch_every = std::chrono::milliseconds(5)});
  ASSERT_TRUE(warm.run(kFake, "m", std::vector<float>(160, 0.1f), "en", std::nullopt, std::nullopt).ok());
  std::optional<int> pid = warm.engine_pid();
  ASSERT_TRUE(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(warm.engine_pid(), pid) << "not idle by the clock yet";
  *now += std::chrono::seconds(600);
  while (warm.engine_pid()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_NE(::kill(*pid, 0), 0);
  EXPECT_FALSE(warm.release_if_idle());
}

TEST_F(Warm, SlowStartIsReported) {
  set_plan(dir.path, {{"result", kResult}, {"ready_sleep_ms", 300}});
  WarmEngine warm({.slow_start = std::chrono::milliseconds(1)});
  std::vector<bool> calls;
  auto record = [&](bool loading) { calls.push_back(loading); };
  ASSERT_TRUE(warm.run(kFake, "m", std::vector<float>(160, 0.1f), "en", std::nullopt, std::nullopt, record).ok());
  ASSERT_TRUE(warm.run(kFake, "m", std::vector<float>(160, 0.1f), "en", std::nullopt, std::nullopt, record).ok());
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST_F(Warm, RealEnginesWithTinyModelGiveTheSameSegments) {
  const fs::path bin = fs::path(PARLAVINE_BIN_DIR) / "whisper-engine";
  const fs::path model = fs::path(PARLAVINE_FIXTURES_DIR) / "whisper-tiny-random.bin";
  ASSERT_TRUE(fs::exists(bin / "whisper-warm")) << bin;
  auto samples = load_track_16k(fs::path(PARLAVINE_FIXTURES_DIR) / "speech-en.wav");
  ASSERT_TRUE(samples.ok()) << samples.error().text;
  WarmEngine warm;
  for (const char* language : {"en", "auto", "en"}) {
    auto cold = run_whisper_cli(bin / "whisper-cli", model, *samples, language, 500u, std::string("Lisbon, kombucha."));
    auto hot = warm.run(bin / "whisper-warm", model, *samples, language, 500u, std::string("Lisbon, kombucha."));
    ASSERT_TRUE(cold.ok()) << cold.error().text;
    EXPECT_EQ(outcome(hot), outcome(cold)) << language;
  }
  for (const fs::path& bad : {dir.path / "missing.bin", fs::path(PARLAVINE_FIXTURES_DIR) / "speech-en.wav"}) {
    auto cold = run_whisper_cli(bin / "whisper-cli", bad, *samples, "en", std::nullopt, std::nullopt);
    auto hot = warm.run(bin / "whisper-warm", bad, *samples, "en", std::nullopt, std::nullopt);
    EXPECT_EQ(outcome(hot), outcome(cold)) << bad;
    EXPECT_EQ(outcome(hot), "error: Speech engine failed (exit code: 3): error: failed to initialize whisper context");
  }
}

}  // namespace
}  // namespace parlavine::transcription
