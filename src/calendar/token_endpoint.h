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
  kNone,     // no word on the grant: no answer (name resolution, connection, TLS, time-out), an outage (5xx,
             // 429), a 2xx that can't be read, or any other answer that is not a refusal (a proxy's page,
             // invalid_client, 401, 404): tried again as an outage
  kRefused,  // a JSON answer whose "error" is invalid_grant, interaction_required or consent_required: the
             // grant itself is refused (a password change, a revoked sign-in, an administrator's policy), and
             // only a new sign-in can help
};

// POSTs `fields` in order. Errors: the client's text when no answer came; "Microsoft sign-in failed: " and the
// answer's body, unchanged, for a refused grant and for an outage; "Couldn't reach Microsoft sign-in: " and
// the status (and the answer's "error", when it has one) for any other status outside 2xx; "error decoding
// response body" for an unreadable 2xx. `verdict`, when given, says what the platform said of the grant. A
// refresh that meets an answer other than a refusal with Retry-After is not sent again before that time (at
// most kLongestRetryAfter): it answers the same text.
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
