// The settings record as settings.json holds it: a record that reads is stored and read again to the same
// record (texts with invalid UTF-8 may come back with U+FFFD, but then stay as they are).
#include "base/json.h"
#include "base/unicode.h"
#include "core/settings.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto parsed = parse_json(text);
  if (!parsed) return 0;
  // The store file's map, and the record itself.
  const Json* record = parsed->is_object() && parsed->contains("settings") ? &(*parsed)["settings"] : &*parsed;
  auto settings = read_settings(*record);
  if (!settings) return 0;
  const std::string stored = pretty_json(settings_stored_form(*settings));
  auto reparsed = parse_json(stored);
  check(reparsed.has_value(), "the stored form is JSON", stored);
  auto again = read_settings(*reparsed);
  check(again.ok(), "the stored form reads again", again.ok() ? "" : again.error().text);
  if (unicode::is_valid_utf8(text)) check(*again == *settings, "the stored form reads again to the same record", stored);
  check(pretty_json(settings_stored_form(*again)) == stored, "a stored record stays the same", stored);
  check(parse_json(settings_compact_json(*again)).has_value(), "the compact form is JSON");
  return 0;
}
