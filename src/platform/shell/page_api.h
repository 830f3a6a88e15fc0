// The page API script injected into every page of the program's own scheme before the page's scripts run
// (window.parlavine; see app_shell.h), and the script that delivers one event to a page.
#pragma once

#include <string>
#include <string_view>

namespace parlavine::shell {

inline constexpr const char* kBridgeHandlerName = "parlavine";

// The page API for a page of window `label`.
std::string page_api_script(std::string_view label);

// Evaluated in a page: hands `payload_json` (compact JSON text) to the page's listeners of `event`.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace parlavine::shell
