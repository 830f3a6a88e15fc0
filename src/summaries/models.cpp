#include "summaries/models.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/os_error.h"
#include "models/model_files.h"
#include "models/status.h"

namespace parlavine::summaries {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_warmup_running{false};

}  // namespace

Result<fs::path> ensure_summary_model(shell::Shell& app) {
  fs::path models = app.data_dir() / "models";
  std::error_code ec;
  fs::create_directories(models, ec);
  if (ec) return make_error(os_error_text(ec));
  fs::path target = models / models::kSummaryModelName;
  PV_TRY_VOID(models::download_model(app, models::summary_model_file(), target, "downloading_summary_model"));
  fs::remove(models / "qwen2.5-3b-instruct-q4_k_m.gguf", ec);
  return target;
}

bool needs_summary_model(const Settings& s) {
  if (s.privacy_mode == PrivacyMode::local_llm) return true;
  if (!s.dictation_enabled) return false;
  if (s.dictation_polish == "local_ai") return true;
  // A stored legacy "ai" is read as the rewrite on the computer unless the user's provider is in use.
  return s.dictation_polish == "ai" && s.privacy_mode != PrivacyMode::byo_api;
}

void warm_up_models(shell::Shell& app, const WarmupSteps& steps) {
  auto run = [&]() -> Result<void> {
    PV_TRY(Settings settings, steps.load_settings(app));
    PV_TRY_VOID(steps.ensure_dictation_model(app));
    PV_TRY_VOID(steps.ensure_speech_engine(app));
    if (needs_summary_model(settings)) PV_TRY_VOID(steps.ensure_summary_model(app));
    return {};
  };
  Result<void> r = make_error("the warm-up stopped unexpectedly");
  try {
    r = run();
  } catch (const std::exception& e) {
    r = make_error(std::string("the warm-up stopped unexpectedly: ") + e.what());
  }
  if (r) {
    (void)models::emit_processing_status(app, {"models_ready", "", std::nullopt});
  } else {
    log_line("preparing models: " + r.error().text);
    (void)models::emit_processing_status(app, {"models_failed", r.error().text, std::nullopt});
  }
}

void start_models_warmup_with(shell::Shell& app, WarmupSteps steps) {
  if (g_warmup_running.exchange(true)) return;
  try {
    std::thread([&app, steps = std::move(steps)] {
      warm_up_models(app, steps);
      g_warmup_running.store(false);
    }).detach();
  } catch (const std::exception& e) {
    // No thread: leave the flag free so that the next request can try again.
    g_warmup_running.store(false);
    log_line(std::string("preparing models: couldn't start the warm-up: ") + e.what());
  }
}

bool warmup_running() { return g_warmup_running.load(); }

OrderedJson models_status(shell::Shell& app) {
  OrderedJson j;
  j["transcription_model_downloaded"] = models::large_models_present(app);
  j["summary_model_downloaded"] = models::summary_model_present(app);
  return j;
}

}  // namespace parlavine::summaries
