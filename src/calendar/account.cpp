#include "base/json_reader.h"
#include "calendar/calendar.h"
#include "calendar/endpoints.h"
#include "calendar/graph_http.h"
#include "calendar/json_fields.h"
#include "calendar/texts.h"

namespace parlavine::calendar {

Result<CalendarAccount> fetch_account(const std::string& access_token) {
  PV_TRY(http::Response response, graph_get(calendar_endpoints().graph + "/v1.0/me", access_token));
  if (!http::is_success(response.head.status))
    return make_error(kAccountPrefix + http::status_text(response.head.status) + ")");
  auto doc = json::parse_document(response.body);
  if (!doc.ok()) return make_error(http::kDecodeErrorText);
  ObjectFields f(doc.value());
  auto display_name = f.text("displayName", Presence::optional_or_null);
  auto mail = f.text("mail", Presence::optional_or_null);
  auto principal = f.text("userPrincipalName", Presence::optional_or_null);
  if (!f.ok()) return make_error(http::kDecodeErrorText);
  return CalendarAccount{std::move(display_name), mail ? std::move(mail) : std::move(principal)};
}

}  // namespace parlavine::calendar
