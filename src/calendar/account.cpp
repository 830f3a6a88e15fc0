#include "base/json_reader.h"
#include "base/unicode.h"
#include "calendar/calendar.h"
#include "calendar/endpoints.h"
#include "calendar/graph_http.h"
#include "calendar/json_fields.h"
#include "calendar/texts.h"

namespace parlavine::calendar {
namespace {

constexpr const char* kAccountFields = "?%24select=displayName%2Cmail%2CuserPrincipalName%2CotherMails";

void add_address(std::vector<std::string>& addresses, const std::string& address) {
  if (address.empty()) return;
  const std::string lower = unicode::to_lower(address);
  for (const std::string& known : addresses)
    if (unicode::to_lower(known) == lower) return;
  addresses.push_back(address);
}

}  // namespace

Result<CalendarAccount> fetch_account(const std::string& access_token) {
  PV_TRY(http::Response response, graph_get(calendar_endpoints().graph + "/v1.0/me" + kAccountFields, access_token));
  if (!http::is_success(response.head.status))
    return make_error(kAccountPrefix + http::status_text(response.head.status) + ")");
  auto doc = json::parse_document(response.body);
  if (!doc.ok()) return make_error(http::kDecodeErrorText);
  ObjectFields f(doc.value());
  auto display_name = f.text("displayName", Presence::optional_or_null);
  auto mail = f.text("mail", Presence::optional_or_null);
  auto principal = f.text("userPrincipalName", Presence::optional_or_null);
  const json::Node* other_mails = f.member("otherMails", Presence::optional_or_null);
  if (!f.ok()) return make_error(http::kDecodeErrorText);
  std::vector<std::string> addresses;
  if (mail) add_address(addresses, *mail);
  if (principal) add_address(addresses, *principal);
  if (other_mails && other_mails->kind == json::Node::Kind::Array)
    for (const json::Node& item : other_mails->items)
      if (item.kind == json::Node::Kind::String) add_address(addresses, item.text);
  return CalendarAccount{std::move(display_name), mail ? std::move(mail) : std::move(principal), std::move(addresses)};
}

}  // namespace parlavine::calendar
