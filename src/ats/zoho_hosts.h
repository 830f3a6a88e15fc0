// Where the connector's requests go: the sign-in relay, the Zoho accounts servers a sign-in may name, the
// default (EU) accounts server, an optional fixed Recruit API base, and the CA file of its HTTPS clients.
// The defaults are build settings (CMake cache variables); the program's tests replace them at run time
// with set_zoho_hosts() (the app does so only under --automation).
//
// Threads: any thread; set_zoho_hosts() before the work that should see it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"

namespace parlavine::ats {

struct ZohoHosts {
  std::string relay;                          // base of the sign-in relay, ".../api/zoho", no trailing slash
  std::string default_accounts_server;        // "https://" + host, no path
  std::vector<std::string> accounts_hosts;    // hosts a sign-in's accounts server may have (lower case)
  std::string recruit_api_base;               // empty: derived from the accounts server
  std::string ca_file;                        // empty: the system store
};

// The build's defaults.
ZohoHosts default_zoho_hosts();
// The addresses in use (the defaults unless set).
ZohoHosts zoho_hosts();
void set_zoho_hosts(ZohoHosts hosts);
// A comma-separated host list as the build setting writes it, trimmed and lower-cased, empty pieces dropped.
std::vector<std::string> parse_host_list(std::string_view text);

std::string zoho_relay();
std::string default_accounts_server();

// True for "https://" + an allowed host, optionally ":" + port, with nothing after it but "/" characters
// (no user part, path, query or fragment).
bool is_allowed_accounts_server(std::string_view address);

// A new client for one request group: `timeout_ms` bounds each whole exchange; the CA file of zoho_hosts().
Result<std::unique_ptr<http::Client>> make_zoho_client(long timeout_ms);

inline constexpr long kZohoTimeoutMs = 30'000;

}  // namespace parlavine::ats
