#include "ats/push.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "ats/filing.h"
#include "ats/recruit.h"
#include "ats/tokens.h"
#include "ats/zoho_hosts.h"
#include "base/file_read.h"
#include "base/json.h"
#include "base/unicode.h"
#include "core/recording_info.h"
#include "platform/http/http.h"

namespace parlavine::ats {

namespace {

namespace fs = std::filesystem;

constexpr const char* kClosing = "Full transcript attached. Recorded with YAVO Parlavine.";

// One mutex per recording folder, for the life of the process.
std::shared_ptr<std::mutex> folder_mutex(const std::string& folder) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) key = fs::path(folder).lexically_normal();
  std::lock_guard<std::mutex> l(mu);
  auto& slot = locks[key.string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

PushStatus not_found(const std::string& email) {
  return PushStatus{"not_found", "No candidate with " + email + " in Zoho Recruit \xE2\x80\x94 nothing was sent.",
                    std::nullopt, rfc3339_local_now(), std::nullopt, std::nullopt, std::nullopt};
}

std::string text_or_empty(const fs::path& path) {
  auto text = read_utf8_file(path);
  return text.ok() ? std::move(text).value() : std::string();
}

// Push, record and answer; the caller holds the folder's lock.
PushStatus push_locked(const std::string& folder, const std::optional<PushRecord>& earlier) {
  const std::vector<Filing> filed = earlier ? earlier->earlier_filings() : std::vector<Filing>{};
  PushAttempt attempt = push_recording(folder, filed);
  PushRecord record;
  if (attempt.outcome.ok() && attempt.outcome->state == "sent") {
    record.status = attempt.outcome.value();
    record.last_filing = Filing{record.status.candidate_id, record.status.note_id, record.status.attachment_id};
    record.stray_notes = std::move(attempt.not_deleted);
  } else {
    if (attempt.outcome.ok()) {
      record.status = attempt.outcome.value();
    } else {
      record.status = PushStatus{"failed", attempt.outcome.error().text, std::nullopt, rfc3339_local_now(),
                                 std::nullopt, std::nullopt, std::nullopt};
    }
    // Nothing was replaced: keep what earlier pushes filed, and the note this one left.
    if (earlier) {
      record.last_filing = earlier->last_filing;
      record.stray_notes = earlier->stray_notes;
    }
    if (attempt.stray) record.stray_notes.push_back(std::move(*attempt.stray));
  }
  write_push_record(folder, record);
  return record.status;
}

}  // namespace

std::string plain_summary_line(std::string_view line) {
  std::string_view rest = unicode::trim_end(line);
  if (!rest.empty() && rest.front() == '#') {
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    return std::string(unicode::trim(rest));
  }
  std::string out;
  for (std::size_t i = 0; i < rest.size();) {
    if (rest.compare(i, 2, "**") == 0) {
      i += 2;
    } else {
      out += rest[i++];
    }
  }
  return out;
}

std::string note_content(std::string_view summary) {
  std::string joined;
  bool first = true;
  while (!summary.empty()) {
    const auto lf = summary.find('\n');
    std::string_view line = summary.substr(0, lf);
    summary = lf == std::string_view::npos ? std::string_view() : summary.substr(lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) joined += '\n';
    joined += plain_summary_line(line);
    first = false;
  }
  if (!unicode::is_blank(joined)) joined += "\n\n";
  return joined + kClosing;
}

std::string transcript_file_name(const std::string& folder) {
  std::string_view path = folder;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::string name = fs::path(path).filename().string();
  std::string x = "interview";
  if (unicode::is_valid_utf8(name) && name.size() >= 10 &&
      (name.size() == 10 || (static_cast<unsigned char>(name[10]) & 0xC0) != 0x80))
    x = name.substr(0, 10);
  return "Transcript " + x + ".txt";
}

std::string note_body(const std::string& content, const std::string& title, const std::string& candidate_id) {
  OrderedJson note = OrderedJson::object();
  note["Note_Content"] = content;
  note["Note_Title"] = title;
  note["Parent_Id"] = candidate_id;
  note["se_module"] = "Candidates";
  OrderedJson body = OrderedJson::object();
  body["data"] = OrderedJson::array({note});
  return compact_json(body);
}

PushAttempt push_recording(const std::string& folder, const std::vector<Filing>& earlier) {
  auto fail = [](std::string text) { return PushAttempt{make_error(std::move(text)), std::nullopt, {}}; };
  const fs::path dir(folder);
  auto bytes = read_file_bytes(dir / "meeting.json");
  if (!bytes.ok()) return fail("This recording has no meeting details");
  recording::JsonPosition where;
  auto info = recording::read_recording_info(bytes.value(), &where);
  if (!info.ok()) {
    std::string text = info.error().text;
    if (where.line > 0)
      text += " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
    return fail(std::move(text));
  }
  // An empty address would match nothing useful: it is not searched for.
  if (!info->candidate_email || info->candidate_email->empty())
    return fail("No candidate email for this meeting (nothing to match in Zoho)");
  const std::string email = *info->candidate_email;

  auto token = zoho_access_token();
  if (!token.ok()) return fail(token.error().text);
  const std::string auth = zoho_auth_header(token.value());

  // The candidate.
  std::string candidate_id, candidate_name;
  {
    auto client = make_zoho_client(kZohoTimeoutMs);
    if (!client.ok()) return fail("Couldn't reach Zoho Recruit: " + client.error().text);
    http::Request search;
    search.url = recruit_api_base() + "/Candidates/search?" + http::form_encode({{"email", email}});
    search.headers = {{"Authorization", auth}};
    auto answer = client.value()->send(search);
    if (!answer.ok()) {
      if (answer.failure.after_head) return fail(answer.failure.text);
      return fail("Couldn't reach Zoho Recruit: " + answer.failure.text);
    }
    const http::Response& reply = *answer.value;
    if (reply.head.status == 204) return PushAttempt{not_found(email), std::nullopt, {}};
    if (!http::is_success(reply.head.status))
      return fail("Zoho Recruit search failed (" + http::status_text(reply.head.status) + "): " + reply.body);
    auto found = read_search_response(reply.body);
    if (!found) return fail(http::kDecodeErrorText);
    if (found->data.empty()) return PushAttempt{not_found(email), std::nullopt, {}};
    const CandidateRecord& first = found->data.front();
    candidate_id = first.id;
    if (first.First_Name) candidate_name = *first.First_Name;
    if (first.Last_Name) candidate_name += (first.First_Name ? " " : "") + *first.Last_Name;
    if (candidate_name.empty()) candidate_name = email;
  }

  const std::string subject = info->meeting_subject ? *info->meeting_subject : "Interview";
  const std::string summary = text_or_empty(dir / "summary.md");
  auto transcript = read_utf8_file(dir / "transcript.md");
  if (!transcript.ok()) return fail(transcript.error().text);

  // The note.
  std::optional<std::string> note_id;
  {
    auto client = make_zoho_client(kZohoTimeoutMs);
    if (!client.ok()) return fail("Couldn't reach Zoho Recruit: " + client.error().text);
    http::Request create;
    create.method = "POST";
    create.url = recruit_api_base() + "/Notes";
    create.headers = {{"Authorization", auth}};
    create.body = note_body(note_content(summary), "Interview notes \xE2\x80\x94 " + subject, candidate_id);
    create.content_type = "application/json";
    auto answer = client.value()->send(create);
    if (!answer.ok()) return fail("Couldn't reach Zoho Recruit: " + answer.failure.text);
    const http::Response& reply = *answer.value;
    if (!http::is_success(reply.head.status))
      return fail("Adding the note failed (" + http::status_text(reply.head.status) + "): " + reply.body);
    note_id = created_record_id(reply.body);
  }

  auto attachment =
      attach_transcript(token.value(), candidate_id, transcript_file_name(folder), std::move(transcript).value());
  if (!attachment.ok()) {
    PushAttempt failed = fail(attachment.error().text);
    if (note_id) failed.stray = Filing{candidate_id, note_id, std::nullopt};
    return failed;
  }

  PushAttempt sent{PushStatus{"sent", "Summary and transcript added to " + candidate_name + " in Zoho Recruit.",
                              candidate_name, rfc3339_local_now(), candidate_id, note_id, attachment.value()},
                   std::nullopt, {}};
  sent.not_deleted = delete_previous_push(token.value(), earlier);
  return sent;
}

PushStatus push_and_record(const std::string& folder) {
  auto mu = folder_mutex(folder);
  std::lock_guard<std::mutex> hold(*mu);
  return push_locked(folder, read_push_record(folder));
}

std::optional<PushStatus> push_and_record_if_filed(const std::string& folder) {
  auto mu = folder_mutex(folder);
  std::lock_guard<std::mutex> hold(*mu);
  auto earlier = read_push_record(folder);
  if (!earlier || (earlier->status.state != "sent" && earlier->earlier_filings().empty())) return std::nullopt;
  return push_locked(folder, earlier);
}

}  // namespace parlavine::ats
