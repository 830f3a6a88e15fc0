// Where the calendar signs in and reads: the Microsoft identity platform, Microsoft Graph, the program's
// application (client) id and the CA file for their certificates. Defaults are build settings (CMake cache
// variables PARLAVINE_CALENDAR_*); the program started with --automation takes overrides from the
// environment (automation_overrides), so that its tests can point it at local stand-ins.
//
// Threads: any thread; set_calendar_endpoints() before the work that should see it.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/http/http.h"

namespace parlavine::calendar {

struct CalendarEndpoints {
  std::string identity;   // + /<tenant>/oauth2/v2.0/{authorize,token}
  std::string graph;      // + /v1.0/...
  std::string client_id;  // the app registration's GUID
  std::string ca_file;    // empty: the system's CA store
};

// The client id of a build without a Microsoft app registration (the build setting's default).
inline constexpr const char* kPlaceholderClientId = "00000000-0000-0000-0000-000000000000";
// False for the placeholder or an empty client id: Microsoft's sign-in page would refuse it.
bool has_app_registration(const CalendarEndpoints& endpoints);

// The build's defaults.
CalendarEndpoints default_calendar_endpoints();
// The addresses in use (the defaults unless set).
CalendarEndpoints calendar_endpoints();
void set_calendar_endpoints(CalendarEndpoints endpoints);

// `base` with each of PARLAVINE_TEST_CALENDAR_IDENTITY, _GRAPH, _CLIENT_ID and _CA that is set and not
// empty in place of its field. Only for a program started with --automation.
CalendarEndpoints automation_overrides(CalendarEndpoints base);

// Every calendar request's client: a total time-out of 30 s for the whole exchange, the CA file in use.
Result<std::unique_ptr<http::Client>> make_calendar_client();

}  // namespace parlavine::calendar
