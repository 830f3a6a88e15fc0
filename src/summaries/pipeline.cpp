#include "summaries/pipeline.h"

#include <atomic>
#include <mutex>

#include "ats/commands.h"
#include "ats/push_status.h"
#include "ats/zoho.h"
#include "base/file_read.h"
#include "base/file_write.h"
#include "base/log.h"
#include "base/paths.h"
#include "models/status.h"
#include "models/threads.h"
#include "recording/save_folder.h"
#include "summaries/byok.h"
#include "summaries/local_llm.h"
#include "summaries/models.h"
#include "summaries/pipeline_internal.h"
#include "summaries/prompts.h"
#include "transcription/transcription.h"

namespace parlavine::summaries {
namespace {

namespace fs = std::filesystem;

std::mutex g_processing_lock;
std::atomic<int> g_processing_runs{0};

struct SummaryOutcome {
  std::optional<std::string> text;
  std::string error;
  bool missing_key = false;
};

SummaryOutcome summary_on_computer(shell::Shell& app, const std::string& transcript, const LanguageRow& row,
                                   const PipelineDeps& deps) {
  models::emit_status(app, "checking_summary_model", "Checking summarization model\xE2\x80\xA6");
  auto path = deps.ensure_summary_model(app);
  if (!path) return {std::nullopt, path.error().text};
  models::emit_status(app, "summarizing", "Summarizing\xE2\x80\xA6");
  // A dictation rewrite holds the model for seconds: wait for it rather than fail the summary.
  auto backend = acquire_backend_waiting(deps.backend_wait);
  if (!backend) return {std::nullopt, backend.error().text};
  auto model = load_local_model(*backend, *path);
  if (!model) return {std::nullopt, model.error().text};
  auto context = create_local_context(*model, deps.context_settings(models::thread_count()));
  if (!context) return {std::nullopt, context.error().text};
  auto summary = summarize_locally(*context, *model, transcript, row, app);
  if (!summary) return {std::nullopt, summary.error().text};
  return {std::move(summary).value(), {}};
}  // context, model, back end close here, in that order

SummaryOutcome summary_by_provider(shell::Shell& app, const Settings& settings, const std::string& transcript,
                                   const LanguageRow& row) {
  ByokConfig config = byok_config(settings.byok_provider, settings.byok_model, settings.byok_base_url);
  const std::string label = provider_label(config);
  auto key = read_byok_key(config.provider);
  if (!key) return {std::nullopt, key.error().text};
  if (!key.value() && config.provider != ByokProvider::openai_compatible)
    return {std::nullopt, no_key_text(label), true};
  (void)models::emit_processing_status(
      app, {"summarizing", "Summarizing with " + label + " (transcript sent to " + label + ")\xE2\x80\xA6", std::nullopt});
  auto reply = byok_chat(config, key.value(), transcript_prompt(row, transcript), 8192, 600);
  if (!reply) return {std::nullopt, reply.error().text};
  return {std::move(reply).value(), {}};
}

void remove_raw_tracks(const recording::RecordingInfo& info) {
  fs::path parent = fs::path(info.you_file).parent_path();
  std::string name = parent.filename().string();
  if (parent.empty() || name.empty() || !name.ends_with(".tracks")) return;
  std::error_code ec;
  fs::remove_all(parent, ec);
}

// Steps after meeting.json: transcription, summary, hand-off. Fills the flags and the texts of
// `finished`; `info.folder` moves when the save folder stops taking files during the transcription.
void run_steps(shell::Shell& app, recording::RecordingInfo& info, const PipelineDeps& deps,
               const recording::SaveLocation& saved_in, models::ProcessingFinished& finished) {
  auto row = deps.transcribe(app, info, info.folder);
  if (!row) {
    // The folder may have gone or stopped taking files during the transcription: then the work is done
    // again in the folder made afresh or in the fallback, rather than thrown away.
    auto check =
        recording::ensure_save_folder(info, recording::fallback_recordings_root(app.local_data_dir()), saved_in);
    if (check.made) {
      if (check.moved) {
        finished.folder = info.folder;
        finished.moved_from = check.moved_from;
      }
      (void)write_file_whole(fs::path(info.folder) / "meeting.json", recording::pretty_recording_info(info), 0644);
      row = deps.transcribe(app, info, info.folder);
    }
  }
  const fs::path folder = info.folder;
  if (!row) {
    if (auto w = write_file_whole(folder / "transcript-error.txt", row.error().text, 0644); !w) {
      log_line("process-recording: couldn't write transcript-error.txt: " + w.error().text);
      finished.transcript_error = row.error().text;
      finished.audio_folder = paths::path_text(fs::path(info.you_file).parent_path());
    }
    return;
  }
  finished.transcript_ok = true;
  const LanguageRow& language = row.value() ? *row.value() : kLanguages[0];
  remove_raw_tracks(info);

  SummaryOutcome outcome;
  auto settings = deps.load_settings(app);
  if (!settings) {
    outcome.error = settings.error().text;
  } else if (auto transcript = read_utf8_file(folder / "transcript.md"); !transcript) {
    outcome.error = transcript.error().text;
  } else if (settings->privacy_mode == PrivacyMode::local) {
    outcome.text = kLocalModeNote;
  } else if (settings->privacy_mode == PrivacyMode::local_llm) {
    outcome = summary_on_computer(app, *transcript, language, deps);
  } else {
    outcome = summary_by_provider(app, *settings, *transcript, language);
  }

  if (outcome.text) {
    if (auto w = write_file_whole(folder / "summary.md", *outcome.text, 0644); w) {
      finished.summary_ok = true;
    } else {
      outcome.error = w.error().text;
    }
  }
  if (!finished.summary_ok) {
    if (auto w = write_file_whole(folder / "summary-error.txt", outcome.error, 0644); !w) {
      log_line("process-recording: couldn't write summary-error.txt: " + w.error().text);
      finished.summary_error = outcome.error;
    }
  }

  // A recording without a summary because no key is saved is not filed anywhere.
  if (outcome.missing_key) return;
  auto again = deps.load_settings(app);
  if (!again || again->ats_provider != "zoho_recruit" || !deps.zoho_is_connected() || !info.candidate_email ||
      info.candidate_email->empty())
    return;
  if (info.looks_like_candidate_meeting) {
    models::emit_status(app, "sending_to_zoho", "Sending to Zoho Recruit\xE2\x80\xA6");
    deps.push_and_report(app, info.folder);
  } else {
    ats::emit_ats_status(app, info.folder, "ask",
                         "Send this meeting's summary and transcript to " + *info.candidate_email + " in Zoho Recruit?");
  }
}

}  // namespace

const char* const kLocalModeNote =
    "_Local mode has AI summarization turned off by design \xE2\x80\x94 no model, no reasoning.             See "
    "transcript.md for the full transcript. Switch to Local LLM in Settings for an             automatic summary._";

std::string no_key_text(const std::string& label) {
  return "No " + label +
         " API key is saved, so this recording wasn't summarized. Add your key under Privacy mode \xE2\x86\x92 Bring "
         "your own API in Settings. See transcript.md for the full transcript.";
}

PipelineDeps default_pipeline_deps() {
  PipelineDeps deps;
  deps.transcribe = [](shell::Shell& app, const recording::RecordingInfo& info, const fs::path& folder) {
    return transcription::transcribe_recording(app, info, folder);
  };
  deps.load_settings = [](shell::Shell& app) { return load_settings(app); };
  deps.ensure_summary_model = [](shell::Shell& app) { return ensure_summary_model(app); };
  deps.zoho_is_connected = [] { return ats::zoho_is_connected(); };
  deps.push_and_report = [](shell::Shell& app, const std::string& folder) {
    (void)ats::push_to_zoho(app, folder);  // pushes, records zoho.json and emits `ats-status`
  };
  return deps;
}

void process_recording(shell::Shell& app, const recording::RecordingInfo& info,
                       const std::optional<std::string>& moved_from, const recording::SaveLocation& saved_in) {
  process_recording_with(app, info, default_pipeline_deps(), moved_from, saved_in);
}

bool processing_pending() { return g_processing_runs.load() > 0; }

void process_recording_with(shell::Shell& app, const recording::RecordingInfo& stopped, const PipelineDeps& deps,
                            const std::optional<std::string>& moved_from,
                            const recording::SaveLocation& saved_in) {
  struct RunCount {
    RunCount() { ++g_processing_runs; }
    ~RunCount() { --g_processing_runs; }
  } run_count;
  std::unique_lock<std::mutex> lock(g_processing_lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    models::emit_status(app, "queued", "Waiting for the previous recording to finish processing\xE2\x80\xA6");
    lock.lock();
  }
  recording::RecordingInfo info = stopped;
  models::ProcessingFinished finished;
  finished.folder = info.folder;
  finished.moved_from = moved_from;
  try {
    // The save folder may have been removed or made read-only since the stop (or while queued).
    auto check =
        recording::ensure_save_folder(info, recording::fallback_recordings_root(app.local_data_dir()), saved_in);
    if (check.moved) {
      finished.folder = info.folder;
      finished.moved_from = check.moved_from;
    }
    (void)write_file_whole(fs::path(info.folder) / "meeting.json", recording::pretty_recording_info(info), 0644);
    run_steps(app, info, deps, saved_in, finished);
  } catch (const std::exception& e) {
    log_line(std::string("process-recording: stopped unexpectedly: ") + e.what());
  } catch (...) {
    log_line("process-recording: stopped unexpectedly");
  }
  models::emit_status(app, "done", "Done");
  models::emit_processing_finished(app, finished);
  try {
    if (app.window_exists("main")) app.request_attention("main");
  } catch (...) {
  }
}  // the lock is released last, on every way out

}  // namespace parlavine::summaries
