#include "ats/zoho_hosts.h"

#include <algorithm>
#include <cctype>

#include "base/settable.h"

namespace parlavine::ats {
namespace {

Settable<ZohoHosts> g_hosts(default_zoho_hosts);

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<std::string> parse_host_list(std::string_view text) {
  std::vector<std::string> hosts;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    if (!piece.empty()) hosts.push_back(lower(piece));
  }
  return hosts;
}

ZohoHosts default_zoho_hosts() {
  return ZohoHosts{PARLAVINE_ZOHO_RELAY_URL, PARLAVINE_ZOHO_DEFAULT_ACCOUNTS_SERVER,
                   parse_host_list(PARLAVINE_ZOHO_ACCOUNTS_HOSTS), PARLAVINE_ZOHO_RECRUIT_API_BASE,
                   PARLAVINE_ZOHO_CA_FILE};
}

ZohoHosts zoho_hosts() { return g_hosts.get(); }

void set_zoho_hosts(ZohoHosts hosts) { g_hosts.set(std::move(hosts)); }

std::string zoho_relay() { return zoho_hosts().relay; }
std::string default_accounts_server() { return zoho_hosts().default_accounts_server; }

bool is_allowed_accounts_server(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  if (address.size() <= kScheme.size() || lower(address.substr(0, kScheme.size())) != kScheme) return false;
  std::string_view authority = address.substr(kScheme.size());
  while (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  if (authority.find_first_of("/?#@\\") != std::string_view::npos) return false;
  std::string_view host = authority;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return false;
  }
  const std::string wanted = lower(host);
  const auto hosts = zoho_hosts().accounts_hosts;
  return !wanted.empty() && std::find(hosts.begin(), hosts.end(), wanted) != hosts.end();
}

Result<std::unique_ptr<http::Client>> make_zoho_client(long timeout_ms) {
  http::ClientOptions options;
  options.connect_timeout_ms = timeout_ms;
  options.total_timeout_ms = timeout_ms;
  options.ca_file = zoho_hosts().ca_file;
  return http::make_client(options);
}

}  // namespace parlavine::ats
