// Zoho access tokens: the process-wide cache (ZohoTokenCache) and zoho_access_token(), which hands out the
// cached token while it is valid and otherwise refreshes the stored sign-in, at the sign-in relay, or for a
// sign-in of the earlier method (no accounts server) directly at the default accounts server with the
// stored client credentials.
//
// Threads: any thread. The cache's lock is held only to take, store or clear; never during a request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace parlavine::ats {

namespace zoho {
// The answer of the relay's code exchange and refresh and of the accounts server's token endpoint.
struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> error;
};
// Strict reader: an object (any order, unknown keys skipped, null = absent, a repeated key, a wrong type or
// trailing text make it unreadable; `expires_in` a non-negative whole number) or an array of the four values.
std::optional<TokenResponse> read_token_response(std::string_view body);
}  // namespace zoho

// How long a token stays in the cache: `expires_in` - 60 s (at least 0), 3540 s without one; capped at
// one year so that no instant overflows.
std::chrono::seconds token_validity(std::optional<std::uint64_t> expires_in);

// Cache operations. A poisoned lock skips the store and reads as empty.
void cache_zoho_token(std::string token, std::optional<std::uint64_t> expires_in);
std::optional<std::string> cached_zoho_token();
void clear_zoho_token();

// The cached token, or a fresh one, while the keyring holds a usable sign-in (load_stored_auth); else
// "Zoho Recruit isn't connected", "Reconnect Zoho Recruit in Settings.", "Couldn't reach Zoho: " + cause,
// or "Zoho sign-in expired (...). Reconnect Zoho Recruit in Settings.". The refresh never rewrites the
// stored sign-in.
Result<std::string> zoho_access_token();

}  // namespace parlavine::ats
