// The pages' progress events: `processing-status` {stage, detail, progress} and `processing-finished`
// {folder, transcript_ok, summary_ok, then only when set: moved_from, transcript_error, summary_error,
// audio_folder}, both to every window. Fire-and-forget: nothing waits for a page.
//
// Threads: any thread, concurrently (pipeline, transcription, downloads, warm-up, dictation).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell/shell.h"

namespace parlavine::models {

struct ProcessingStatus {
  std::string stage;
  std::string detail;
  std::optional<double> progress;  // 0..100; absent or not finite travels as null
};

struct ProcessingFinished {
  std::string folder;
  bool transcript_ok = false;
  bool summary_ok = false;
  // The save folder the recording was meant for, when it had to be saved in `folder` instead.
  std::optional<std::string> moved_from;
  // The failure texts whose transcript-error.txt / summary-error.txt could not be written.
  std::optional<std::string> transcript_error;
  std::optional<std::string> summary_error;
  // Where the recording's raw audio is kept when nothing of it could be written to a recording folder.
  std::optional<std::string> audio_folder;
};

// Compact JSON with the keys in wire order: {"stage":..,"detail":..,"progress":..} and
// {"folder":..,"transcript_ok":..,"summary_ok":..}.
std::string processing_status_json(const ProcessingStatus& status);
std::string processing_finished_json(const ProcessingFinished& finished);

// Sends `processing-status` to every window; an error only when the shell failed to take the event.
Result<void> emit_processing_status(shell::Shell& app, const ProcessingStatus& status);
// The same with progress null; an emission error is dropped.
void emit_status(shell::Shell& app, std::string_view stage, std::string_view detail);
// emit_status with the stage "summarizing".
void emit_summarizing(shell::Shell& app, std::string_view detail);
// Sends `processing-finished` to every window; an emission error is dropped.
void emit_processing_finished(shell::Shell& app, const ProcessingFinished& finished);

}  // namespace parlavine::models
