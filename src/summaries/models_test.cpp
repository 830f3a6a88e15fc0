#include "summaries/models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "models/model_files.h"
#include "platform/shell/fake_shell.h"

namespace parlavine::summaries {
namespace {

namespace fs = std::filesystem;

void wait_for_warmup_end() {
  for (int i = 0; i < 500 && warmup_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ModelsStatus, ExistenceOnly) {
  fs::path root = fs::temp_directory_path() / "pv-models-status";
  fs::remove_all(root);
  shell::FakeShell app(root);
  EXPECT_EQ(models_status(app).dump(), R"({"transcription_model_downloaded":false,"summary_model_downloaded":false})");
  fs::create_directories(app.data_dir() / "models");
  std::ofstream(app.data_dir() / "models/ggml-large-v3-turbo-q5_0.bin") << "x";
  std::ofstream(app.data_dir() / "models" / models::kSummaryModelName) << "wrong size still counts";
  EXPECT_EQ(models_status(app).dump(), R"({"transcription_model_downloaded":false,"summary_model_downloaded":true})");
  std::ofstream(app.data_dir() / "models/ggml-silero-v5.1.2.bin") << "x";
  EXPECT_EQ(models_status(app)["transcription_model_downloaded"], true);
}

TEST(EnsureSummaryModel, RightSizedFileIsUsedAndTheOldModelRemoved) {
  fs::path root = fs::temp_directory_path() / "pv-models-ensure";
  fs::remove_all(root);
  shell::FakeShell app(root);
  fs::path models = app.data_dir() / "models";
  fs::create_directories(models);
  { std::ofstream(models / models::kSummaryModelName).flush(); }
  fs::resize_file(models / models::kSummaryModelName, models::summary_model_file().size_bytes);  // sparse
  std::ofstream(models / "qwen2.5-3b-instruct-q4_k_m.gguf") << "old";
  auto path = ensure_summary_model(app);
  ASSERT_TRUE(path.ok()) << path.error().text;
  EXPECT_EQ(*path, models / models::kSummaryModelName);
  EXPECT_FALSE(fs::exists(models / "qwen2.5-3b-instruct-q4_k_m.gguf"));
  EXPECT_EQ(models::summary_model_file().url.substr(models::summary_model_file().url.find("/unsloth/")),
            "/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/main/Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
}

TEST(Warmup, WhichSettingsNeedTheSummaryModel) {
  struct Case {
    PrivacyMode mode;
    bool dictation;
    const char* polish;
    bool needs;
  } cases[] = {
      {PrivacyMode::local_llm, false, "basic", true}, {PrivacyMode::byo_api, true, "local_ai", true},
      {PrivacyMode::byo_api, false, "local_ai", false}, {PrivacyMode::local, true, "basic", false},
      {PrivacyMode::local, true, "ai", true},          {PrivacyMode::byo_api, true, "ai", false},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.privacy_mode = c.mode;
    s.dictation_enabled = c.dictation;
    s.dictation_polish = c.polish;
    EXPECT_EQ(needs_summary_model(s), c.needs) << c.polish;
  }
}

TEST(Warmup, OneThreadAtATimeAndOneFinalEvent) {
  fs::path root = fs::temp_directory_path() / "pv-models-warmup";
  shell::FakeShell app(root);
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  WarmupSteps steps;
  steps.load_settings = [](shell::Shell&) -> Result<Settings> {
    Settings s = default_settings();
    s.privacy_mode = PrivacyMode::local;
    s.dictation_polish = "basic";
    return s;
  };
  steps.ensure_dictation_model = [&](shell::Shell&) -> Result<void> {
    ++runs;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {};
  };
  steps.ensure_speech_engine = [](shell::Shell&) -> Result<void> { return {}; };
  int summary_calls = 0;
  steps.ensure_summary_model = [&](shell::Shell&) -> Result<void> {
    ++summary_calls;
    return {};
  };
  start_models_warmup_with(app, steps);
  start_models_warmup_with(app, steps);  // dropped: one runs
  release = true;
  wait_for_warmup_end();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(summary_calls, 0);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), R"({"detail":"","progress":null,"stage":"models_ready"})");

  // Another start after the end runs again; a failing step ends it with "models_failed".
  steps.ensure_dictation_model = [](shell::Shell&) -> Result<void> {
    return make_error("The speech engine is missing. Please reinstall YAVO Parlavine.");
  };
  steps.ensure_speech_engine = [&](shell::Shell&) -> Result<void> {
    ADD_FAILURE() << "later steps are skipped";
    return {};
  };
  start_models_warmup_with(app, steps);
  wait_for_warmup_end();
  events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["stage"], "models_failed");
  EXPECT_EQ(events[1].payload["detail"], "The speech engine is missing. Please reinstall YAVO Parlavine.");
}

}  // namespace
}  // namespace parlavine::summaries
