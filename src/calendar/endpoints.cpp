#include "calendar/endpoints.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace parlavine::calendar {
namespace {

std::mutex g_mu;
std::optional<CalendarEndpoints> g_current;

void override_from(const char* name, std::string& field) {
  const char* value = std::getenv(name);
  if (value && *value) field = value;
}

}  // namespace

CalendarEndpoints default_calendar_endpoints() {
  return CalendarEndpoints{PARLAVINE_CALENDAR_IDENTITY_URL, PARLAVINE_CALENDAR_GRAPH_URL, PARLAVINE_CALENDAR_CLIENT_ID,
                           PARLAVINE_CALENDAR_CA_FILE};
}

CalendarEndpoints calendar_endpoints() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_current ? *g_current : default_calendar_endpoints();
}

void set_calendar_endpoints(CalendarEndpoints endpoints) {
  std::lock_guard<std::mutex> l(g_mu);
  g_current = std::move(endpoints);
}

CalendarEndpoints automation_overrides(CalendarEndpoints base) {
  override_from("PARLAVINE_TEST_CALENDAR_IDENTITY", base.identity);
  override_from("PARLAVINE_TEST_CALENDAR_GRAPH", base.graph);
  override_from("PARLAVINE_TEST_CALENDAR_CLIENT_ID", base.client_id);
  override_from("PARLAVINE_TEST_CALENDAR_CA", base.ca_file);
  return base;
}

Result<std::unique_ptr<http::Client>> make_calendar_client() {
  http::ClientOptions options;
  options.total_timeout_ms = 30'000;
  options.ca_file = calendar_endpoints().ca_file;
  return http::make_client(options);
}

}  // namespace parlavine::calendar
