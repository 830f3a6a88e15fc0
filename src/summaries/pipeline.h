// The processing of one stopped recording: meeting.json, transcription, summary (privacy note, local model
// or the user's provider), the applicant-tracking hand-off, then "done", `processing-finished` and the
// taskbar flash. Recordings are processed strictly one after another in the whole process.
//
// Threads: runs on the caller's thread ("process-recording") and blocks it for the whole run.
#pragma once

#include <optional>
#include <string>

#include "platform/shell/shell.h"
#include "recording/save_folder.h"

namespace parlavine::summaries {

// Never fails: every failure ends in transcript-error.txt / summary-error.txt in info.folder or is
// ignored. Waits for the processing lock (sending "queued" when another run holds it). `moved_from`: the
// folder the recording was meant for when the stop had to save it elsewhere (told in processing-finished).
// `saved_in`: the folder that holds the recording's folder, as recorded at the start, for the check of its
// folder (save_folder.h).
void process_recording(shell::Shell& app, const recording::RecordingInfo& info,
                       const std::optional<std::string>& moved_from = std::nullopt,
                       const recording::SaveLocation& saved_in = {});

// True while any recording is queued for processing or being processed. Any thread.
bool processing_pending();

}  // namespace parlavine::summaries
