// The token endpoint of the Microsoft identity platform: one form-encoded POST to
// <identity>/<tenant>/oauth2/v2.0/token, for a refresh and for the sign-in's code exchange.
//
// Threads: any thread but the UI thread; blocks for the whole exchange (at most 30 s).
#pragma once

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

// POSTs `fields` in order. Errors: the client's text when no answer came; "Microsoft sign-in failed: " and the
// answer's body, unchanged, for a status outside 2xx; "error decoding response body" for an unreadable 2xx.
// `answered`, when given, says whether a whole answer came (a refusal included): false when the request
// never reached the endpoint or its answer broke off (name resolution, connection, TLS, time-out).
Result<TokenResponse> request_microsoft_token(const std::string& tenant, const std::vector<http::Header>& fields,
                                              bool* answered = nullptr);

}  // namespace parlavine::calendar
