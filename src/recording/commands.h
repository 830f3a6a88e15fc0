// The recording commands as plain functions for the dispatcher, with their answers and error texts, and
// the threads the program starts for the recording subsystem.
//
// Threads: start_recording and stop_recording block (run them on the blocking pool); the others are
// short and run on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "recording/env.h"

namespace parlavine::recording {

// The new RecordingInfo (compact JSON object), or begin_recording's error text.
Result<OrderedJson> start_recording(const RecordingEnv& env);
// The final RecordingInfo, null when the recording was not kept (a capture of the watch loop's own that
// the calendar did not confirm), or finish_recording's error text. Failed tracks are also reported to the
// pages as the event `recording-track-error`.
Result<OrderedJson> stop_recording(const RecordingEnv& env);
// The running RecordingInfo, or null (also when the slot is poisoned).
OrderedJson current_recording(const RecordingEnv& env);
// [{folder, name}, ...]; never fails.
OrderedJson recent_recordings(const RecordingEnv& env, const std::vector<std::string>& save_locations,
                              uint64_t limit);
// The data URL text, or "This recording has no audio file" (also for a folder outside the save folders),
// "That moment is past the end of the recording", or a read error text.
Result<OrderedJson> audio_clip(const RecordingEnv& env, const std::string& folder, double start_secs,
                               double end_secs);

// Starts the meeting watch loop on its own detached thread (setup hook).
void start_meeting_watch(const RecordingEnv& env);

}  // namespace parlavine::recording
