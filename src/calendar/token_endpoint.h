// The token endpoint of the Microsoft identity platform: one form-encoded POST to
// <identity>/<tenant>/oauth2/v2.0/token, for a refresh and for the sign-in's code exchange.
//
// Threads: any thread but the UI thread; blocks for the whole exchange (at most 30 s).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/http/http.h"

namespace parlavine::calendar {

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;  // absent or null: none
  std::int64_t expires_in = 0;               // seconds
};

// Reads the endpoint's JSON answer; nullopt for anything that is not such an object.
std::optional<TokenResponse> read_token_response(std::string_view body);

// What the identity platform said of the grant.
enum class TokenVerdict {
  kNone,     // no verdict: the request never reached the endpoint or its answer broke off (name resolution,
             // connection, TLS, time-out), or an outage (5xx, 429), which says "later", not "no"
  kRefused,  // another status outside 2xx: the grant is refused (invalid_grant after a password change, a
             // revoked sign-in, an administrator's policy)
  kAnswered, // a 2xx answer, readable or not
};

// POSTs `fields` in order. Errors: the client's text when no answer came; "Microsoft sign-in failed: " and the
// answer's body, unchanged, for a status outside 2xx; "error decoding response body" for an unreadable 2xx.
// `verdict`, when given, says what the platform said of the grant. A refresh that meets an outage with
// Retry-After is not sent again before that time (at most kLongestRetryAfter): it answers the outage's text.
Result<TokenResponse> request_microsoft_token(const std::string& tenant, const std::vector<http::Header>& fields,
                                              TokenVerdict* verdict = nullptr);

// 5xx and 429: the identity platform is out of service or asks us to slow down.
bool is_outage_status(long status);
inline constexpr std::chrono::seconds kLongestRetryAfter{15 * 60};
// The wait a Retry-After header asks for (delay-seconds or an HTTP date, from `now`), at most
// kLongestRetryAfter; none without one or when it cannot be read. `headers` have lower-case names.
std::optional<std::chrono::seconds> retry_after(const std::vector<http::Header>& headers,
                                                std::chrono::system_clock::time_point now);
// Tests: forgets an outage seen by an earlier test.
void forget_token_outage_for_tests();

}  // namespace parlavine::calendar
