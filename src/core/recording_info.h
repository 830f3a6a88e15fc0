// The recording record: RecordingInfo describes one recording: its folder and raw tracks, the meeting
// application it captured, what the calendar said, who the user is and when it started. It travels as compact
// JSON (the event `recording-state`, the recording commands' answers) and as pretty JSON (meeting.json).
// It belongs to the recording subsystem's vocabulary (namespace recording) but lives here, below every
// subsystem, so that the calendar, transcription, the ATS connector and the pipeline can share it.
//
// running_recording() answers "is a recording running?" for floors below the recording slot: the app installs
// the slot's query at start-up.
//
// Threads: RecordingInfo has no lock of its own (copies are independent). The query may be asked from any
// thread; install it before the threads that ask start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace parlavine::recording {

// Field order is the key order of both JSON forms.
struct RecordingInfo {
  std::string folder;                               // full path of the recording folder
  std::string you_file;                             // full path of mic.wav
  std::optional<std::string> call_audio_file;       // full path of call.wav; cleared by a private stop
  std::optional<std::string> captured_app;          // "Teams", "WhatsApp" or "Signal"
  std::optional<std::string> meeting_window_title;
  std::optional<std::string> meeting_subject;
  std::vector<std::string> meeting_attendees;
  std::optional<std::string> candidate_email;
  bool looks_like_candidate_meeting = false;
  std::string call_kind;                            // "Private recording", "MS Teams", or the app name
  std::optional<std::string> self_name;
  std::optional<std::string> other_party;
  std::string started;                              // "%Y-%m-%d %I.%M %p", e.g. "2025-03-14 09.05 AM"
  std::optional<std::string> self_email;

  bool operator==(const RecordingInfo&) const = default;
};

// Deep copy (RecordingInfo owns all its texts, so this is a plain copy).
RecordingInfo clone_recording_info(const RecordingInfo& info);

// The 14 keys in field order, absent optionals as null. Invalid UTF-8 is replaced by U+FFFD on output.
nlohmann::ordered_json recording_info_to_json(const RecordingInfo& info);
// Compact form: no white space outside strings, non-ASCII unchanged, standard JSON escaping.
std::string serialize_recording_info(const RecordingInfo& info);
// meeting.json form: two-space indent, "[]" for no attendees, no line break after the closing brace.
std::string pretty_recording_info(const RecordingInfo& info);

// Where the reader stopped, both counted from 1.
struct JsonPosition {
  uint64_t line = 1;
  uint64_t column = 1;
};
// Reads meeting.json (object or array form). On failure the error text is the reader's one-line message
// without position ("missing field `folder`", "trailing characters", ...); *where, when given, receives
// the position at which the reader stopped. Never throws.
Result<RecordingInfo> read_recording_info(std::string_view json, JsonPosition* where = nullptr);

// A copy of the running recording's record; none when idle, when the slot cannot be read, or before a
// query was installed.
std::optional<RecordingInfo> running_recording();
// Installs the query running_recording() asks (the recording slot's, at start-up; tests install their own).
void install_recording_query(std::function<std::optional<RecordingInfo>()> query);

}  // namespace parlavine::recording
