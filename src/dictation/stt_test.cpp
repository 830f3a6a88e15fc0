// The local engine path of transcribe_dictation with the project's fake whisper-cli (also standing in for
// whisper-warm) in a copy of the install folder, the real voice detection model and the dictation model
// placed at its exact size.
#include "dictation/stt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>

#include "core/settings.h"
#include "dictation/env.h"
#include "models/model_files.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"
#include "transcription/resample.h"
#include "transcription/testing/fake_engine.h"
#include "transcription/vad.h"

namespace parlavine::dictation {
namespace {

namespace fs = std::filesystem;
using transcription::testing::read_file;
using transcription::testing::set_plan;
const fs::path kFixtures = PARLAVINE_FIXTURES_DIR;

std::string engine_json(const std::string& language, const std::vector<std::string>& texts) {
  nlohmann::json segs = nlohmann::json::array();
  int at = 0;
  for (const auto& t : texts) {
    segs.push_back({{"offsets", {{"from", at}, {"to", at + 500}}}, {"text", t}});
    at += 500;
  }
  return nlohmann::json{{"result", {{"language", language}}}, {"transcription", segs}}.dump();
}

// The arguments of each run, as the fake engine wrote them.
std::vector<std::vector<std::string>> runs_of(const fs::path& argv_file) {
  std::vector<std::vector<std::string>> runs(1);
  std::ifstream in(argv_file);
  for (std::string line; std::getline(in, line);) {
    if (line == "--") runs.emplace_back();
    else runs.back().push_back(line);
  }
  runs.pop_back();
  return runs;
}

std::string arg_after(const std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return "<absent>";
}

class LocalEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    store::forget_open_stores_for_tests();
    install_settings_hooks({});
    install_dictation_env({});
    fs::create_directories(dir.path / "data" / "models");
    fs::create_directories(dir.path / "res" / "whisper-engine");
    fs::copy_file(FAKE_WHISPER_CLI, dir.path / "res" / "whisper-engine" / "whisper-cli");
    fs::copy_file(FAKE_WHISPER_CLI, dir.path / "res" / "whisper-engine" / "whisper-warm");
    fs::copy_file(kFixtures / "ggml-silero-vad.bin", dir.path / "data" / "models" / "ggml-silero-v5.1.2.bin");
    place(models::small_model_file().file_name, 190'085'487);
    auto en = transcription::load_track_16k(kFixtures / "speech-en.wav");
    ASSERT_TRUE(en.ok());
    speech = std::move(en).value();
  }
  void TearDown() override {
    dictation_engine().release();
    store::forget_open_stores_for_tests();
  }
  // A sparse file of exactly `size` bytes in the models folder.
  void place(const std::string& name, uintmax_t size) {
    std::ofstream(dir.path / "data" / "models" / name).close();
    fs::resize_file(dir.path / "data" / "models" / name, size);
  }
  void save(const std::function<void(Settings&)>& change) {
    Settings s = default_settings();
    s.save_location = (dir.path / "rec").string();
    change(s);
    ASSERT_TRUE(persist_settings(shell, s).ok());
  }
  void plan(nlohmann::json p) {
    p["argv_file"] = (dir.path / "argv.txt").string();
    p["starts_file"] = (dir.path / "starts.txt").string();
    set_plan(dir.path, p);
  }
  // How many engine processes were started.
  size_t starts() {
    std::ifstream in(dir.path / "starts.txt");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  std::vector<std::vector<std::string>> runs() { return runs_of(dir.path / "argv.txt"); }

  transcription::testing::TempDir dir{"dictation-stt"};
  shell::FakeShell shell{dir.path / "", dir.path / "res"};
  std::vector<float> speech;
};

TEST_F(LocalEngine, ExactTextThroughPunctuationFixesAndCleanUp) {
  save([](Settings& s) {
    s.dictation_language = "en";
    s.dictation_vocabulary = "Lisbon; kombucha,";
    s.learned_fixes = {{"lisbun", "Lisbon"}};
  });
  plan({{"result", engine_json("en", {" um send it to ana forward slash bob", " [BLANK_AUDIO]", " (music)",
                                      " new line thanks lisbun ."})}});
  auto text = transcribe_dictation(shell, speech);
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_EQ(text.value(), "Send it to ana/bob\nThanks Lisbon.");

  auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(arg_after(r[0], "--model"), (dir.path / "data" / "models" / models::small_model_file().file_name).string());
  EXPECT_EQ(arg_after(r[0], "--language"), "en");
  EXPECT_EQ(arg_after(r[0], "--prompt"), "Lisbon, kombucha.");
  auto ranges = transcription::detect_speech(dir.path / "data" / "models" / "ggml-silero-v5.1.2.bin", speech);
  ASSERT_TRUE(ranges.ok());
  ASSERT_FALSE(ranges.value().empty());
  auto [begin, end] = speech_cut(ranges.value(), speech.size());
  EXPECT_EQ(arg_after(r[0], "--audio-ctx"), std::to_string(dictation_audio_context(end - begin)));
}

TEST_F(LocalEngine, AutomaticLanguageRerunsInEnglishForAnotherLanguage) {
  fs::path counter = dir.path / "counter";
  struct Case {
    const char* reported;
    size_t runs;
  } cases[] = {{"de", 2}, {"en", 1}, {"fr", 1}};
  for (const Case& c : cases) {
    fs::remove(dir.path / "argv.txt");
    std::ofstream(counter) << 1;
    plan({{"segments_from_audio", true},
          {"texts_by_run", {{"erster"}, {"second"}}},
          {"languages", {c.reported, "en"}},
          {"counter_file", counter.string()}});
    std::vector<float> audio(16000, 0.0f);
    audio.insert(audio.end(), speech.begin(), speech.end());
    auto text = transcribe_dictation(shell, audio);
    ASSERT_TRUE(text.ok()) << text.error().text;
    auto r = runs();
    ASSERT_EQ(r.size(), c.runs) << c.reported;
    EXPECT_EQ(arg_after(r[0], "--language"), "auto");
    EXPECT_EQ(arg_after(r[0], "--prompt"), "<absent>");
    if (c.runs == 2) EXPECT_EQ(arg_after(r[1], "--language"), "en");
    EXPECT_EQ(text.value().substr(0, 6), c.runs == 2 ? "Second" : "Erster");
  }
}

TEST_F(LocalEngine, SilenceNeverStartsTheEngine) {
  plan({{"result", engine_json("en", {" never"})}});
  auto text = transcribe_dictation(shell, std::vector<float>(32000, 0.0f));
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_EQ(text.value(), "");
  EXPECT_FALSE(fs::exists(dir.path / "argv.txt"));
}

TEST_F(LocalEngine, BestQualityUsesTheLargeModelWhenBothFilesAreThere) {
  place("ggml-large-v3-turbo-q5_0.bin", 574'041'195);
  save([](Settings& s) { s.dictation_quality = "best"; });
  plan({{"result", engine_json("en", {" fine"})}});
  auto text = transcribe_dictation(shell, speech);
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_EQ(text.value(), "Fine");
  EXPECT_EQ(arg_after(runs()[0], "--model"), (dir.path / "data" / "models" / "ggml-large-v3-turbo-q5_0.bin").string());
}

TEST_F(LocalEngine, OneEngineProcessTakesDictationAfterDictation) {
  plan({{"result", engine_json("en", {" one"})}});
  ASSERT_TRUE(transcribe_dictation(shell, speech).ok());
  std::optional<int> pid = dictation_engine().engine_pid();
  ASSERT_TRUE(pid);
  auto again = transcribe_dictation(shell, speech);
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(again.value(), "One");
  EXPECT_EQ(runs().size(), 2u);
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(dictation_engine().engine_pid(), pid);
}

TEST_F(LocalEngine, EngineReleasedAfterTenIdleMinutesAndStartedByTheNextDictation) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  DictationEnv env;
  env.now = [now] { return *now; };
  install_dictation_env(env);
  plan({{"result", engine_json("en", {" one"})}});
  ASSERT_TRUE(transcribe_dictation(shell, speech).ok());
  std::optional<int> pid = dictation_engine().engine_pid();
  ASSERT_TRUE(pid);

  *now += std::chrono::minutes(10) - std::chrono::seconds(1);
  EXPECT_FALSE(dictation_engine().release_if_idle());
  EXPECT_EQ(::kill(*pid, 0), 0);
  *now += std::chrono::seconds(1);
  EXPECT_TRUE(dictation_engine().release_if_idle());
  EXPECT_FALSE(dictation_engine().engine_pid());
  EXPECT_NE(::kill(*pid, 0), 0);  // ended and reaped

  ASSERT_TRUE(transcribe_dictation(shell, speech).ok());
  EXPECT_EQ(starts(), 2u);
  EXPECT_NE(dictation_engine().engine_pid(), pid);
}

TEST_F(LocalEngine, EngineDyingMidDictationFailsThatDictationOnly) {
  plan({{"stderr", "GGML_ASSERT failed"}, {"signal", SIGABRT}});
  auto failed = transcribe_dictation(shell, speech);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "Speech engine failed (killed by signal 6): GGML_ASSERT failed");
  EXPECT_FALSE(dictation_engine().engine_pid());

  plan({{"result", engine_json("en", {" back again"})}});
  auto next = transcribe_dictation(shell, speech);
  ASSERT_TRUE(next.ok()) << next.error().text;
  EXPECT_EQ(next.value(), "Back again");
  EXPECT_EQ(starts(), 2u);
}

TEST_F(LocalEngine, SlowModelLoadShowsGettingDictationReady) {
  plan({{"ready_sleep_ms", 900}, {"result", engine_json("en", {" ready"})}});
  auto text = transcribe_dictation(shell, speech);
  ASSERT_TRUE(text.ok()) << text.error().text;
  std::vector<std::string> details;
  for (const auto& e : shell.events())
    if (e.name == "dictation-state") details.push_back(e.payload.at("state").get<std::string>() + "|" +
                                                       e.payload.at("detail").get<std::string>());
  EXPECT_EQ(details, (std::vector<std::string>{"writing|Getting dictation ready…", "writing|Writing…"}));

  // A loaded engine shows nothing more.
  size_t before = shell.events().size();
  ASSERT_TRUE(transcribe_dictation(shell, speech).ok());
  EXPECT_EQ(shell.events().size(), before);
}

TEST_F(LocalEngine, Errors) {
  plan({{"exit", 3}, {"stderr", "bad model"}});
  auto failed = transcribe_dictation(shell, speech);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "Speech engine failed (exit code: 3): bad model");

  save([](Settings& s) { s.dictation_engine = "Groq"; });
  auto cloud = transcribe_dictation(shell, speech);
  ASSERT_FALSE(cloud.ok());
  EXPECT_EQ(cloud.error().text, "Unknown speech provider");
  ASSERT_FALSE(shell.events().empty());
  EXPECT_EQ(shell.events().back().payload.at("detail"), "Writing… (your provider)");

  save([](Settings&) {});
  fs::remove(dir.path / "res" / "whisper-engine" / "whisper-cli");
  auto missing = transcribe_dictation(shell, speech);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "The speech engine is missing. Please reinstall YAVO Parlavine.");
}

}  // namespace
}  // namespace parlavine::dictation
