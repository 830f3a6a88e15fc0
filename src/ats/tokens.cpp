#include "ats/tokens.h"

#include <array>

#include "ats/record_fields.h"
#include "ats/zoho.h"
#include "ats/zoho_hosts.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/poison_mutex.h"
#include "platform/http/http.h"

namespace parlavine::ats {

namespace zoho {

std::optional<TokenResponse> read_token_response(std::string_view body) {
  auto doc = json::parse_document(body);
  if (!doc.ok()) return std::nullopt;
  static constexpr std::array<std::string_view, 4> kNames = {"access_token", "refresh_token", "expires_in", "error"};
  TokenResponse out;
  auto given = read_record_fields(doc.value(), kNames, kNames.size(), [&](std::size_t i, const json::Node& v) {
    switch (i) {
      case 0: return read_optional_text(v, out.access_token);
      case 1: return read_optional_text(v, out.refresh_token);
      case 2:
        if (v.kind == json::Node::Kind::Null) return true;
        if (v.kind != json::Node::Kind::Unsigned) return false;
        out.expires_in = v.unsigned_;
        return true;
      default: return read_optional_text(v, out.error);
    }
  });
  if (!given) return std::nullopt;
  return out;
}

}  // namespace zoho

namespace {

struct ZohoTokenCache {
  std::optional<std::string> token;
  std::chrono::steady_clock::time_point valid_until;
};

PoisonMutex<ZohoTokenCache>& token_cache() {
  static PoisonMutex<ZohoTokenCache> cache;
  return cache;
}

constexpr std::chrono::seconds kMaxValidity{365LL * 24 * 3600};

}  // namespace

std::chrono::seconds token_validity(std::optional<std::uint64_t> expires_in) {
  if (!expires_in) return std::chrono::seconds(3540);
  if (*expires_in <= 60) return std::chrono::seconds(0);
  const std::uint64_t secs = *expires_in - 60;
  if (secs >= static_cast<std::uint64_t>(kMaxValidity.count())) return kMaxValidity;
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

void cache_zoho_token(std::string token, std::optional<std::uint64_t> expires_in) {
  const auto until = std::chrono::steady_clock::now() + token_validity(expires_in);
  auto guard = token_cache().lock();
  if (!guard.ok()) return;
  (*guard)->token = std::move(token);
  (*guard)->valid_until = until;
}

std::optional<std::string> cached_zoho_token() {
  auto guard = token_cache().lock();
  if (!guard.ok()) return std::nullopt;
  if (!(*guard)->token || std::chrono::steady_clock::now() >= (*guard)->valid_until) return std::nullopt;
  return (*guard)->token;
}

void clear_zoho_token() {
  auto guard = token_cache().lock_ignoring_poison();
  guard->token.reset();
}

Result<std::string> zoho_access_token() {
  // The cached token serves only a usable stored sign-in: the Recruit host comes from it.
  auto auth = load_stored_auth();
  if (!auth) return make_error("Zoho Recruit isn't connected");
  if (auto token = cached_zoho_token()) return *token;

  http::Request request;
  request.method = "POST";
  if (auth->accounts_server) {
    request.url = zoho_relay() + "/refresh";
    OrderedJson body = OrderedJson::object();
    body["accounts_server"] = *auth->accounts_server;
    body["refresh_token"] = auth->refresh_token;
    request.body = compact_json(body);
    request.content_type = "application/json";
  } else {
    auto client = load_client_credentials();
    if (!client) return make_error("Reconnect Zoho Recruit in Settings.");
    request.url = default_accounts_server() + "/oauth/v2/token";
    request.body = http::form_encode({{"refresh_token", auth->refresh_token},
                                      {"client_id", client->client_id},
                                      {"client_secret", client->client_secret},
                                      {"grant_type", "refresh_token"}});
    request.content_type = "application/x-www-form-urlencoded";
  }

  auto made = make_zoho_client(kZohoTimeoutMs);
  if (!made.ok()) return make_error("Couldn't reach Zoho: " + made.error().text);
  auto answer = made.value()->send(request);
  if (!answer.ok()) return make_error("Couldn't reach Zoho: " + answer.failure.text);
  auto reply = zoho::read_token_response(answer.value->body);
  if (!reply) return make_error(std::string("Couldn't reach Zoho: ") + http::kDecodeErrorText);
  if (!reply->access_token)
    return make_error("Zoho sign-in expired (" + reply->error.value_or("no access token") +
                      "). Reconnect Zoho Recruit in Settings.");
  cache_zoho_token(*reply->access_token, reply->expires_in);
  return *reply->access_token;
}

}  // namespace parlavine::ats
