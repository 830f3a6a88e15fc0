// The calendar's HTTPS exchanges, with the client's texts as the pages show them.
//
// Threads: any thread but the UI thread; each call blocks for its exchange (at most 30 s).
#pragma once

#include <string>

#include "base/result.h"
#include "platform/http/http.h"

namespace parlavine::calendar {

// One request through a new calendar client. Error: "error sending request for url (<url>): <cause>" when no
// answer came, the client's text when the answer broke off or no client could be made.
Result<http::Response> calendar_send(const http::Request& request);
// GET `url` with "Authorization: Bearer <token>".
Result<http::Response> graph_get(const std::string& url, const std::string& token);

}  // namespace parlavine::calendar
