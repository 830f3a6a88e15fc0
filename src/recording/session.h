// Recording start and stop.
//
// begin_recording looks up everything it needs first (settings, calendar account, meeting application,
// meeting in progress), then takes the recording slot, checks "Already recording" again, creates the
// recording folder and the raw-track folder, starts "mic-capture" and "system-capture", stores the
// recording and emits `recording-state`. The slot is never held across a calendar request.
//
// finish_recording takes the recording out of the slot (releasing it at once), stops and joins the
// capture threads, drops call.wav of a private recording, gives a meeting recording its final folder
// name, writes meeting-info.txt, emits `recording-state`, reports failed tracks and starts
// "process-recording".
//
// Threads: both run on a blocking-pool worker or the watch loop's thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recording/env.h"
#include "recording/recording_state.h"

namespace parlavine::recording {

inline constexpr const char* kAlreadyRecording = "Already recording";
inline constexpr const char* kNotRecording = "Not recording";

// A capture thread that ended by failing.
struct TrackFailure {
  std::string thread_name;  // "mic-capture" or "system-capture"
  std::string track;        // path of its track file
  std::string error;
};

struct StoppedRecording {
  RecordingInfo info;
  std::vector<TrackFailure> failures;
};

// The new record, or an error text ("Already recording", the settings' or the system's text, ...).
Result<RecordingInfo> begin_recording(const RecordingEnv& env);

// The final record, or "Not recording" / kPoisonedLockText / the system's text when the processing thread
// cannot be started. `start_processing` false skips the processing thread (the program is ending).
Result<StoppedRecording> finish_recording(const RecordingEnv& env, bool start_processing = true);

// At program end: stops and finalises a recording that still runs. Never fails.
void finish_recording_at_exit(const RecordingEnv& env);

// The lines of meeting-info.txt: "Call: ", then "Subject: ", "Participants: ", "Window title: " when set,
// joined by "\n" with no final line break.
std::string meeting_info_text(const RecordingInfo& info);

// Payload of the event `recording-track-error`: {"thread", "track", "error"}.
nlohmann::ordered_json track_failure_payload(const TrackFailure& failure);

}  // namespace parlavine::recording
