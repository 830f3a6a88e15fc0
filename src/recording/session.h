// Recording start and stop.
//
// begin_recording reads what needs no network (settings, "Already recording", the meeting application and
// its window), then takes the recording slot, checks "Already recording" again, creates the raw-track folder
// (local) under the name known so far, starts "mic-capture" and "system-capture" and stores the recording.
// The recording folder (made under a free name in its base folder) and the save location's file system are
// looked at beside the capture, off the slot's lock (save_folder.h): the start waits kStartWaitsForFolders
// for them, then emits `recording-state`; a share that doesn't answer by then holds up neither the slot nor
// the capture, and the stop settles it. The calendar (the user's account, the meeting in progress) is asked
// afterwards on a thread of its own (meeting_lookup.h). The slot is never held across a request nor a call
// on the save location.
//
// finish_recording takes the recording out of the slot (releasing it at once), stops and joins the
// capture threads, waits for a calendar that has not answered yet and for folders the start didn't get an
// answer for, all within kStopWaitsForCalendar of the stop (then goes on without them: a save location
// that doesn't answer gives way to the local fallback), drops a capture of the watch loop's own that the
// calendar did not confirm (as discard_recording does), drops call.wav of a private recording, gives a
// meeting recording its final folder name (and a private one its place in `save_location` when a meeting is
// in progress), writes meeting-info.txt, emits `recording-state`, reports failed tracks and starts
// "process-recording". A recording that moves into `save_location` from the private folder goes there only
// while it is still there with the file system it had at the start mounted there; otherwise into the local
// fallback (save_folder.h).
// Folders are taken by an exclusive create (folder_move.h), so two stops never end in one folder.
//
// discard_recording ends a recording that the watch loop started by itself and that turned out not to be
// wanted: nothing of it is kept or processed.
//
// Threads: both run on a blocking-pool worker or the watch loop's thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recording/env.h"
#include "recording/meeting_lookup.h"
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

// A track that was not captured for a while (its device or the sound system was away): silence there.
struct TrackMissed {
  std::string thread_name;
  std::string track;
  double seconds = 0;
};

struct StoppedRecording {
  // The watch loop's own capture, for no meeting or one the user unticked: nothing of it was kept,
  // processed or reported, and `info` is the record it had.
  bool dropped = false;
  RecordingInfo info;
  std::vector<TrackFailure> failures;
  std::vector<TrackMissed> missed;  // tracks that missed some time, in order mic, call
};

// A start the watch loop makes by itself: its capture is kept only when the calendar names a meeting the
// user has not unticked, or can't be read (meeting_lookup.h). `answered` (may be empty) runs on the calendar
// lookup's thread once it answered.
struct AutomaticStart {
  CalendarAnswered answered;
};

// The new record, with the details known without the calendar, or an error text ("Already recording", the
// settings' or the system's text, ...). Without `automatic` the recording is the user's and is kept whatever
// the calendar says; a capture the watch loop started by itself, when one runs, becomes the user's so, and
// its record is the answer.
Result<RecordingInfo> begin_recording(const RecordingEnv& env, std::optional<AutomaticStart> automatic = std::nullopt);

// The final record, or "Not recording" / kPoisonedLockText / the system's text when the processing thread
// cannot be started. `start_processing` false skips the processing thread (the program is ending). With
// `only`, stops the recording only if its stop flag is that one ("Not recording" otherwise). The tracks
// that missed kReportedMissedSeconds or more are told to the page (`recording-track-notice`).
Result<StoppedRecording> finish_recording(const RecordingEnv& env, bool start_processing = true,
                                          const StopFlag& only = nullptr);

// Stops the recording whose folder is `folder`, if it is still the one in the slot and still unwanted (the
// user has not made it theirs), and removes its tracks and its (still empty) folder; sends `recording-state`
// with `recording` false and no record. True when it was dropped. Never fails.
bool discard_recording(const RecordingEnv& env, const std::string& folder);

// At program end: stops and finalises a recording that still runs. Never fails.
void finish_recording_at_exit(const RecordingEnv& env);

// The lines of meeting-info.txt: "Call: ", then "Subject: ", "Participants: ", "Window title: " when set,
// joined by "\n" with no final line break.
std::string meeting_info_text(const RecordingInfo& info);

// Payload of the event `recording-track-error`: {"thread", "track", "error"}.
nlohmann::ordered_json track_failure_payload(const TrackFailure& failure);

}  // namespace parlavine::recording
