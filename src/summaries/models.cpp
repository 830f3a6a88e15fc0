#include "summaries/models.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/os_error.h"
#include "summaries/endpoints.h"
#include "models/status.h"
#include "transcription/speech_engine.h"

namespace parlavine::summaries {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_warmup_running{false};

// Dictation's own model check is not built yet; this adapter covers what the warm-up needs of it today:
// the installed engine and the voice-activity model (the fast dictation model comes with dictation).
Result<void> dictation_model_adapter(shell::Shell& app) {
  std::error_code ec;
  if (!fs::exists(app.resource_dir() / "whisper-engine" / "whisper-cli", ec))
    return make_error("The speech engine is missing. Please reinstall YAVO Parlavine.");
  fs::path models = app.data_dir() / "models";
  fs::create_directories(models, ec);
  if (ec) return make_error(os_error_text(ec));
  const ModelFile vad = transcription::vad_model_file();
  return download_model(app, vad, models / vad.file_name, "downloading_dictation_model");
}

}  // namespace

ModelFile summary_model_file() {
  return {kSummaryModelName,
          hub_url("/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/main/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"),
          2'497'281'120ULL, PARLAVINE_SUMMARY_MODEL_SHA256};
}

Result<fs::path> ensure_summary_model(shell::Shell& app) {
  fs::path models = app.data_dir() / "models";
  std::error_code ec;
  fs::create_directories(models, ec);
  if (ec) return make_error(os_error_text(ec));
  fs::path target = models / kSummaryModelName;
  PV_TRY_VOID(download_model(app, summary_model_file(), target, "downloading_summary_model"));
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

WarmupSteps default_warmup_steps() {
  WarmupSteps steps;
  steps.load_settings = [](shell::Shell& app) { return load_settings(app); };
  steps.ensure_dictation_model = dictation_model_adapter;
  steps.ensure_speech_engine = [](shell::Shell& app) -> Result<void> {
    PV_TRY(auto paths, transcription::ensure_speech_engine(app));
    (void)paths;
    return {};
  };
  steps.ensure_summary_model = [](shell::Shell& app) -> Result<void> {
    PV_TRY(auto path, summaries::ensure_summary_model(app));
    (void)path;
    return {};
  };
  return steps;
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
    (void)emit_processing_status(app, {"models_ready", "", std::nullopt});
  } else {
    log_line("preparing models: " + r.error().text);
    (void)emit_processing_status(app, {"models_failed", r.error().text, std::nullopt});
  }
}

void start_models_warmup(shell::Shell& app) { start_models_warmup_with(app, default_warmup_steps()); }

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
  fs::path models = app.data_dir() / "models";
  std::error_code ec;
  bool large = fs::exists(models / "ggml-large-v3-turbo-q5_0.bin", ec) && fs::exists(models / "ggml-silero-v5.1.2.bin", ec);
  bool summary = fs::exists(models / kSummaryModelName, ec);
  OrderedJson j;
  j["transcription_model_downloaded"] = large;
  j["summary_model_downloaded"] = summary;
  return j;
}

}  // namespace parlavine::summaries
