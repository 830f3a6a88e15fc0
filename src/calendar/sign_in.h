// The Microsoft 365 sign-in: OAuth 2.0 authorization code with PKCE (S256) in the user's default browser,
// whose redirect comes back to a loopback listener of our own (127.0.0.1). The redirect's state is checked
// before anything else in it; the browser's page is sent after the code exchange and says how it ended.
//
// Threads: connect_calendar_account() blocks a blocking-pool worker for up to 300 s of waiting plus the
// token exchange and the account read. The rest are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "calendar/calendar.h"
#include "platform/net/loopback.h"

namespace parlavine::calendar {

// base64url(SHA-256(verifier)) without padding (RFC 7636).
std::string pkce_challenge(std::string_view verifier);
// "http://localhost:<port>".
std::string redirect_uri(std::uint16_t port);
// <identity>/common/oauth2/v2.0/authorize?client_id=...&response_type=code&redirect_uri=...
// &response_mode=query&scope=...&state=...&code_challenge=...&code_challenge_method=S256
std::string authorize_url(std::string_view identity, std::string_view client_id, std::uint16_t port,
                          std::string_view state, std::string_view challenge);

// The redirect's query values of "code", "state" and "error_description", percent-decoded (keys compared raw;
// the last occurrence wins; "+" stays).
struct RedirectQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error_description;
};
RedirectQuery read_redirect_query(std::string_view target);
// The code, once the state matches: "Sign-in response didn't match this request" for a missing or other
// state (whatever else the redirect says), then the error description itself, then "Microsoft didn't return
// a sign-in code".
Result<std::string> judge_redirect(const RedirectQuery& query, std::string_view expected_state);

// The browser's pages: a 200 answer with Content-Type text/html and Content-Length.
std::string signed_in_answer();
std::string sign_in_failed_answer();

// The whole sign-in: opens the authorize address through the shell's opener, waits for the redirect,
// exchanges the code, saves the tokens and answers the account (fetch_account). A build without an app
// registration (has_app_registration) answers kNoAppRegistration at once and opens nothing.
Result<CalendarAccount> connect_calendar_account(shell::Shell& shell, const net::RedirectWait& wait = {});

}  // namespace parlavine::calendar
