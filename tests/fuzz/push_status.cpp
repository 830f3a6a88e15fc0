// zoho.json in a recording folder: a status that reads is written back (as the pusher writes it) and read
// again to the same status and filings (invalid UTF-8 may come back as U+FFFD).
#include "ats/push_status.h"
#include "base/unicode.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

namespace {
bool same(const ats::PushStatus& a, const ats::PushStatus& b) {
  return a.state == b.state && a.detail == b.detail && a.candidate_name == b.candidate_name && a.at == b.at &&
         a.candidate_id == b.candidate_id && a.note_id == b.note_id && a.attachment_id == b.attachment_id;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::string folder = (fuzz::scratch_dir() / "recording").string();
  std::filesystem::create_directories(folder);
  fuzz::write_file(std::filesystem::path(folder) / "zoho.json", text);
  auto status = ats::read_push_status(folder);
  auto record = ats::read_push_record(folder);
  check(status.has_value() == record.has_value(), "status and record read alike");
  if (!record) return 0;
  check(same(*status, record->status), "the record holds the status");
  const std::string written = ats::pretty_push_record(*record);
  fuzz::write_file(std::filesystem::path(folder) / "zoho.json", written);
  auto again = ats::read_push_record(folder);
  check(again.has_value(), "a written record reads again", written);
  if (unicode::is_valid_utf8(text)) {
    check(same(again->status, record->status), "a written record reads again to the same status", written);
    check(again->last_filing == record->last_filing && again->stray_notes == record->stray_notes,
          "a written record reads again to the same filings", written);
  }
  check(ats::pretty_push_record(*again) == written, "a written record stays the same", written);
  return 0;
}
