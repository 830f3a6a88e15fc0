#include "calendar/endpoints.h"

#include "base/settable.h"

namespace parlavine::calendar {
namespace {

Settable<CalendarEndpoints> g_endpoints(default_calendar_endpoints);

}  // namespace

CalendarEndpoints default_calendar_endpoints() {
  return CalendarEndpoints{PARLAVINE_CALENDAR_IDENTITY_URL, PARLAVINE_CALENDAR_GRAPH_URL, PARLAVINE_CALENDAR_CLIENT_ID,
                           PARLAVINE_CALENDAR_CA_FILE};
}

bool has_app_registration(const CalendarEndpoints& endpoints) {
  return !endpoints.client_id.empty() && endpoints.client_id != kPlaceholderClientId;
}

CalendarEndpoints calendar_endpoints() { return g_endpoints.get(); }

void set_calendar_endpoints(CalendarEndpoints endpoints) { g_endpoints.set(std::move(endpoints)); }

CalendarEndpoints automation_overrides(CalendarEndpoints base) {
  override_from_env("PARLAVINE_TEST_CALENDAR_IDENTITY", base.identity);
  override_from_env("PARLAVINE_TEST_CALENDAR_GRAPH", base.graph);
  override_from_env("PARLAVINE_TEST_CALENDAR_CLIENT_ID", base.client_id);
  override_from_env("PARLAVINE_TEST_CALENDAR_CA", base.ca_file);
  return base;
}

Result<std::unique_ptr<http::Client>> make_calendar_client() {
  http::ClientOptions options;
  options.total_timeout_ms = 30'000;
  options.ca_file = calendar_endpoints().ca_file;
  return http::make_client(options);
}

}  // namespace parlavine::calendar
