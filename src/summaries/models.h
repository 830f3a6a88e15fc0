// The model set: ensure_summary_model, the background warm-up that
// fetches every model the settings need, and models_status for the main page.
//
// Threads: ensure_summary_model on any worker thread (it may download for minutes); start_models_warmup
// from any thread, returns at once; models_status is quick local work (the UI thread may call it).
#pragma once

#include <filesystem>
#include <functional>

#include "base/json.h"
#include "base/result.h"
#include "core/settings.h"
#include "models/download.h"
#include "platform/shell/shell.h"

namespace parlavine::summaries {

// <data folder>/models/Qwen3-4B-Instruct-2507-Q4_K_M.gguf, downloaded when missing (stage
// "downloading_summary_model"); removes the older qwen2.5-3b-instruct-q4_k_m.gguf after success.
Result<std::filesystem::path> ensure_summary_model(shell::Shell& app);

// The warm-up's steps.
struct WarmupSteps {
  std::function<Result<Settings>(shell::Shell&)> load_settings;
  std::function<Result<void>(shell::Shell&)> ensure_dictation_model;
  std::function<Result<void>(shell::Shell&)> ensure_speech_engine;
  std::function<Result<void>(shell::Shell&)> ensure_summary_model;
};

// Whether the settings need the local language model (summaries on the computer, or the dictation's
// rewrite on the computer, the legacy "ai" polish included).
bool needs_summary_model(const Settings& settings);

// Starts the warm-up thread with `steps` unless one runs (a request meanwhile is dropped). The app wires
// the real steps (default_warmup_steps).
void start_models_warmup_with(shell::Shell& app, WarmupSteps steps);
// The warm-up body: ends with one "models_ready" or "models_failed" event (and "preparing models: E").
void warm_up_models(shell::Shell& app, const WarmupSteps& steps);
// True while a warm-up thread runs.
bool warmup_running();

// {"transcription_model_downloaded":..,"summary_model_downloaded":..}: existence of the files only.
OrderedJson models_status(shell::Shell& app);

}  // namespace parlavine::summaries
