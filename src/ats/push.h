// Pushing a recording to Zoho Recruit, least form: the meeting details and the candidate e-mail are checked
// as the real push does, then the push ends with "Zoho Recruit isn't connected" (no sign-in stored) or with
// the not-built text. Every outcome is stored in zoho.json and reported as `ats-status`.
//
// Threads: blocking file work; run on the blocking pool (or the processing thread).
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::ats {

// The outcome of one push; field order is the key order of every JSON form.
struct PushStatus {
  std::string state;  // "sent", "failed" or "not_found"
  std::string detail;
  std::optional<std::string> candidate_name;
  std::string at;  // local time, RFC 3339 with the local offset
  std::optional<std::string> candidate_id;
  std::optional<std::string> note_id;
  std::optional<std::string> attachment_id;
};

inline constexpr const char* kNotConnectedText = "Zoho Recruit isn't connected";

OrderedJson push_status_json(const PushStatus& status);
// zoho.json: two-space indent, all seven keys, no line break after the closing brace.
std::string pretty_push_status(const PushStatus& status);
// Local time now as RFC 3339: fraction in 3, 6 or 9 digits only when not zero, offset as ±HH:MM.
std::string rfc3339_local_now();

// The push itself: a PushStatus ("sent"/"not_found") or the error text that makes it "failed".
Result<PushStatus> push_recording(const std::string& folder);
// Pushes, turns an error into a "failed" outcome and stores the outcome in zoho.json (a write error is
// dropped). Never fails.
PushStatus push_and_record(const std::string& folder);
// Emits `ats-status` {folder, state, detail} to every window.
void emit_ats_status(shell::Shell& shell, const std::string& folder, const std::string& state,
                     const std::string& detail);
// zoho.json of the folder; none when missing or unreadable.
std::optional<PushStatus> read_push_status(const std::string& folder);

}  // namespace parlavine::ats
