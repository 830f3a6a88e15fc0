// The outcome of a push (PushStatus), its file zoho.json in the recording folder, its compact form in
// command answers, and the event `ats-status` through which outcomes and questions reach the pages.
//
// zoho.json holds the seven keys of PushStatus and, when there is something to keep, two more that older
// readers skip: "last_filing" (the ids of the last good filing, kept when a later push did not succeed) and
// "stray_notes" (notes a failed push left in Zoho Recruit). The next push that succeeds removes both.
//
// Threads: any thread; the pushers keep one push per folder at a time (push.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::ats {

// Field order is the key order of every JSON form.
struct PushStatus {
  std::string state;  // "sent", "failed" or "not_found"
  std::string detail;
  std::optional<std::string> candidate_name;
  std::string at;  // local time, RFC 3339 with the local offset
  std::optional<std::string> candidate_id;
  std::optional<std::string> note_id;
  std::optional<std::string> attachment_id;
};

// What one filing left in Zoho Recruit.
struct Filing {
  std::optional<std::string> candidate_id;
  std::optional<std::string> note_id;
  std::optional<std::string> attachment_id;
  bool empty() const { return !note_id && !attachment_id; }
  bool operator==(const Filing&) const = default;
};

// zoho.json as a whole.
struct PushRecord {
  PushStatus status;
  std::optional<Filing> last_filing;  // a "sent" status's own ids, else what an earlier push kept
  std::vector<Filing> stray_notes;
  // Everything filed so far that a new filing replaces.
  std::vector<Filing> earlier_filings() const;
};

OrderedJson push_status_json(const PushStatus& status);
// Compact form: the seven keys, null for absent values.
std::string serialize_push_status(const PushStatus& status);
// zoho.json: two-space indent, all seven keys (then the extra ones when they hold something), no line
// break after the closing brace.
std::string pretty_push_record(const PushRecord& record);
// Local time now as RFC 3339: fraction in 3, 6 or 9 digits only when not zero, offset as ±HH:MM.
std::string rfc3339_local_now();

// Writes zoho.json through a temporary file and a rename; a write error is dropped.
void write_push_record(const std::string& folder, const PushRecord& record);
// zoho.json's seven keys by the record rules (strict: a repeated key, a wrong type or trailing text give
// none; an array of the seven values reads too); none when missing or unreadable.
std::optional<PushStatus> read_push_status(const std::string& folder);
// The same with the kept filings; for a "sent" status without "last_filing", its own ids.
std::optional<PushRecord> read_push_record(const std::string& folder);

// Emits `ats-status` {folder, state, detail} to every window.
void emit_ats_status(shell::Shell& shell, const std::string& folder, const std::string& state,
                     const std::string& detail);

}  // namespace parlavine::ats
