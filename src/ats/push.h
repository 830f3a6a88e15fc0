// Pushing one recording to Zoho Recruit: the candidate found by the meeting's e-mail, the summary as a note,
// the transcript as an attachment. A new filing is made in full before the earlier ones (the last good
// filing and notes that failed pushes left) are deleted, so a candidate is never left without the notes
// and nothing is filed twice. push_and_record() stores every outcome in zoho.json; one push per recording
// folder runs at a time in the process.
//
// Threads: blocking; the processing thread or a worker of the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ats/push_status.h"
#include "base/result.h"

namespace parlavine::ats {

// One attempt: "sent"/"not_found" or the error text of a failed push, with what it leaves in Zoho Recruit.
struct PushAttempt {
  Result<PushStatus> outcome;
  std::optional<Filing> stray;       // a note this attempt made before it failed
  std::vector<Filing> not_deleted;   // earlier filings still there after a good filing
};

// The push itself; `earlier` are deleted once the new note and attachment exist.
PushAttempt push_recording(const std::string& folder, const std::vector<Filing>& earlier);
// Pushes, turns an error into a "failed" outcome, stores zoho.json (a write error is dropped) and returns
// the outcome. Never fails; waits while another push of the same folder runs.
PushStatus push_and_record(const std::string& folder);
// The same, but only when zoho.json names a filing ("sent", or ids kept from earlier filings), judged under
// the folder's lock; none otherwise.
std::optional<PushStatus> push_and_record_if_filed(const std::string& folder);

// One summary line as the note shows it: trailing white space removed; a heading loses its leading "#"s and
// the white space around its title; any other line loses every "**".
std::string plain_summary_line(std::string_view line);
// The note's content from summary.md's text, ending "Full transcript attached. Recorded with YAVO Parlavine."
std::string note_content(std::string_view summary);
// "Transcript " + the first ten bytes of the folder's name (the date) + ".txt", or "Transcript interview.txt".
std::string transcript_file_name(const std::string& folder);
// The note request's compact body.
std::string note_body(const std::string& content, const std::string& title, const std::string& candidate_id);

}  // namespace parlavine::ats
