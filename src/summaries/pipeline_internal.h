// The pipeline with its neighbours injected, for tests; process_recording() runs it with the real ones.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
#include "core/recording_info.h"
#include "core/settings.h"
#include "summaries/local_llm.h"
#include "summaries/pipeline.h"
#include "transcription/languages.h"

namespace parlavine::summaries {

struct PipelineDeps {
  std::function<Result<const LanguageRow*>(shell::Shell&, const recording::RecordingInfo&,
                                           const std::filesystem::path&)>
      transcribe;
  std::function<Result<Settings>(shell::Shell&)> load_settings;
  std::function<Result<std::filesystem::path>(shell::Shell&)> ensure_summary_model;
  std::function<bool()> zoho_is_connected;
  // Pushes the recording and reports the outcome as `ats-status`.
  std::function<void(shell::Shell&, const std::string& folder)> push_and_report;
  // The summary context (tests with a tiny model whose heads can't take quantised caches clear them).
  std::function<ContextSettings(std::int32_t threads)> context_settings = summary_context_settings;
  // How long a summary on the computer waits for a dictation rewrite to free the model.
  std::chrono::milliseconds backend_wait{120'000};
};

PipelineDeps default_pipeline_deps();
void process_recording_with(shell::Shell& app, const recording::RecordingInfo& info, const PipelineDeps& deps,
                            const std::optional<std::string>& moved_from = std::nullopt,
                            const recording::SaveLocation& saved_in = {});

extern const char* const kLocalModeNote;
// The summary error written when the chosen provider needs a key and none is saved.
std::string no_key_text(const std::string& label);

}  // namespace parlavine::summaries
