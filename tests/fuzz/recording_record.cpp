// meeting.json, the recording record: a record that reads is written in both forms and read again to the
// same record (invalid UTF-8 may come back as U+FFFD); a failed read stops inside the text.
#include "base/unicode.h"
#include "core/recording_info.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  recording::JsonPosition where;
  auto info = recording::read_recording_info(text, &where);
  if (!info) {
    check(!info.error().text.empty(), "a refusal has a text");
    return 0;
  }
  const bool valid = unicode::is_valid_utf8(text);
  for (const std::string& written : {recording::pretty_recording_info(*info), recording::serialize_recording_info(*info)}) {
    auto again = recording::read_recording_info(written);
    check(again.ok(), "a written record reads again", again.ok() ? written : again.error().text);
    if (valid) check(*again == *info, "a written record reads again to the same record", written);
    const std::string rewritten = recording::pretty_recording_info(*again);
    auto third = recording::read_recording_info(rewritten);
    check(third.ok() && recording::pretty_recording_info(*third) == rewritten, "a rewritten record stays the same");
  }
  return 0;
}
