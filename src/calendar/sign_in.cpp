#include "calendar/sign_in.h"

#include <openssl/sha.h>

#include "base/percent_encode.h"
#include "base/url_token.h"
#include "calendar/clock.h"
#include "calendar/endpoints.h"
#include "calendar/texts.h"
#include "calendar/token_endpoint.h"
#include "platform/shell/shell.h"

namespace parlavine::calendar {
namespace {

constexpr const char* kTenant = "common";
constexpr std::string_view kPageStart = "<html><body style=\"font-family:sans-serif;padding:40px\">";
constexpr std::string_view kPageEnd = "</body></html>";

std::string page_answer(std::string_view message) {
  std::string page = std::string(kPageStart) + std::string(message) + std::string(kPageEnd);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\n\r\n" + page;
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string redirect_uri(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

std::string authorize_url(std::string_view identity, std::string_view client_id, std::uint16_t port,
                          std::string_view state, std::string_view challenge) {
  return std::string(identity) + "/" + percent_encode(kTenant) + "/oauth2/v2.0/authorize" +
         "?client_id=" + percent_encode(client_id) +
         "&response_type=code&redirect_uri=" + percent_encode(redirect_uri(port)) +
         "&response_mode=query&scope=" + percent_encode(kCalendarScope) + "&state=" + std::string(state) +
         "&code_challenge=" + std::string(challenge) + "&code_challenge_method=S256";
}

RedirectQuery read_redirect_query(std::string_view target) {
  RedirectQuery q;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return q;
  std::string_view rest = target.substr(mark + 1);
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string value = eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
    if (key == "code") q.code = value;
    else if (key == "state") q.state = value;
    else if (key == "error_description") q.error_description = value;
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return q;
}

Result<std::string> judge_redirect(const RedirectQuery& query, std::string_view expected_state) {
  if (!query.state || *query.state != expected_state) return make_error(kStateMismatch);
  if (query.error_description) return make_error(*query.error_description);
  if (!query.code) return make_error(kNoCode);
  return *query.code;
}

std::string signed_in_answer() {
  return page_answer("You're signed in — you can close this window and go back to YAVO Parlavine.");
}

std::string sign_in_failed_answer() {
  return page_answer("The sign-in didn't finish — go back to YAVO Parlavine to see why, then try again.");
}

Result<CalendarAccount> connect_calendar_account(shell::Shell& shell, const net::RedirectWait& wait) {
  const CalendarEndpoints endpoints = calendar_endpoints();
  if (!has_app_registration(endpoints)) return make_error(kNoAppRegistration);
  PV_TRY(net::Listener listener, net::bind_loopback());
  const std::string verifier = random_url_token(32);
  const std::string state = random_url_token(16);
  const std::string uri = redirect_uri(listener.port);
  PV_TRY_VOID(shell.open_url(
      authorize_url(endpoints.identity, endpoints.client_id, listener.port, state, pkce_challenge(verifier))));

  PV_TRY(std::optional<net::RedirectRequest> redirect, net::wait_for_redirect(listener, wait));
  if (!redirect) return make_error(kSignInTimedOut);
  auto code = judge_redirect(read_redirect_query(redirect->target), state);
  if (!code.ok()) {
    (void)net::send_all(redirect->connection, sign_in_failed_answer());
    return code.take_error();
  }
  auto tokens = request_microsoft_token(kTenant, {{"client_id", endpoints.client_id},
                                                  {"scope", kCalendarScope},
                                                  {"code", *code},
                                                  {"redirect_uri", uri},
                                                  {"grant_type", "authorization_code"},
                                                  {"code_verifier", verifier}});
  Result<void> saved;
  if (tokens.ok()) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(calendar_clock().utc_now().time_since_epoch()).count();
    saved = save_calendar_tokens(StoredTokens{tokens->access_token, tokens->refresh_token.value_or(""),
                                              expiry_after(now, tokens->expires_in), endpoints.client_id, kTenant});
  }
  const bool signed_in = tokens.ok() && saved.ok();
  (void)net::send_all(redirect->connection, signed_in ? signed_in_answer() : sign_in_failed_answer());
  redirect->connection = net::Socket();
  if (!tokens.ok()) return tokens.take_error();
  if (!saved.ok()) return saved.take_error();
  return fetch_account(tokens->access_token);
}

}  // namespace parlavine::calendar
