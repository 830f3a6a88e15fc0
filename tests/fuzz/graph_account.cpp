// Microsoft Graph's account answer (/v1.0/me), read as fetch_account reads it: three optional texts by the
// calendar's strict field rules.
#include "base/json_reader.h"
#include "calendar/json_fields.h"
#include "support.h"

using namespace parlavine;
using namespace parlavine::calendar;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = json::parse_document(fuzz::as_text(data, size));
  if (!doc.ok()) return 0;
  ObjectFields f(doc.value());
  auto display_name = f.text("displayName", Presence::optional_or_null);
  auto mail = f.text("mail", Presence::optional_or_null);
  auto principal = f.text("userPrincipalName", Presence::optional_or_null);
  (void)f.integer("id", Presence::optional);
  (void)f.flag("accountEnabled", true);
  if (f.ok() && doc.value().kind == json::Node::Kind::Object) {
    for (const auto& [key, value] : doc.value().members)
      if (key == "mail" && value.kind == json::Node::Kind::String) check(mail == value.text, "the mail reads as given");
  }
  (void)display_name;
  (void)principal;
  return 0;
}
