#include "ats/signin.h"

#include "ats/tokens.h"
#include "ats/zoho.h"
#include "ats/zoho_hosts.h"
#include "base/percent_encode.h"
#include "base/url_token.h"
#include "core/credentials.h"
#include "platform/http/http.h"
#include "platform/net/loopback.h"

namespace parlavine::ats {

namespace {

constexpr std::string_view kPageHead =
    "<!doctype html><meta charset=\"utf-8\"><title>YAVO Parlavine</title><body style=\"font-family:system-ui,"
    "sans-serif;padding:48px;max-width:560px;margin:auto;line-height:1.5\"><h2>YAVO Parlavine</h2><p>";
constexpr std::string_view kPageTail = "</p></body>";

std::string hex_state() {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : random_bytes(16)) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Exchanges the code at the relay and stores the sign-in; the error text otherwise.
Result<void> finish_sign_in(http::Client& client, const std::string& code, const std::string& accounts_server) {
  http::Request request;
  request.method = "POST";
  request.url = zoho_relay() + "/token";
  OrderedJson body = OrderedJson::object();
  body["accounts_server"] = accounts_server;
  body["code"] = code;
  request.body = compact_json(body);
  request.content_type = "application/json";
  auto answer = client.send(request);
  if (!answer.ok()) return make_error("Couldn't reach Zoho: " + answer.failure.text);
  auto reply = zoho::read_token_response(answer.value->body);
  if (!reply) return make_error(std::string("Couldn't reach Zoho: ") + http::kDecodeErrorText);
  if (!reply->refresh_token)
    return make_error("Zoho didn't finish the sign-in (" + reply->error.value_or("no sign-in returned") +
                      "). Click Connect to try again.");

  PV_TRY(CredentialEntry entry, open_zoho_entry(kAuthTarget));
  auto written = write_secret_text(entry, stored_auth_text(StoredAuth{*reply->refresh_token, accounts_server}));
  if (!written.ok()) return make_error("Couldn't save the Zoho sign-in: " + written.error().text);
  if (auto legacy = credential_entry(kClientTarget); legacy.ok()) (void)remove_secret(legacy.value());
  if (reply->access_token) cache_zoho_token(*reply->access_token, reply->expires_in);
  return {};
}

}  // namespace

std::vector<QueryPair> query_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    std::string key(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : std::string(piece.substr(eq + 1));
    for (auto& c : value)
      if (c == '+') c = ' ';
    pairs.emplace_back(std::move(key), percent_decode(value));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::optional<std::string> query_value(const std::vector<QueryPair>& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return std::nullopt;
}

std::string answer_page(std::string_view message) {
  std::string page(kPageHead);
  for (char c : message) {
    if (c == '&') page += "&amp;";
    else if (c == '<') page += "&lt;";
    else if (c == '>') page += "&gt;";
    else page += c;
  }
  page += kPageTail;
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

RedirectVerdict judge_redirect(const std::vector<QueryPair>& pairs, std::string_view state) {
  RedirectVerdict v;
  auto got_state = query_value(pairs, "state");
  if (!got_state || *got_state != state) {
    v.message = "The answer from Zoho didn't match this sign-in. Click Connect to try again.";
    return v;
  }
  if (auto error = query_value(pairs, "error")) {
    v.message = *error == "access_denied" ? "Access was declined in Zoho." : "Zoho sign-in failed (" + *error + ").";
    return v;
  }
  auto code = query_value(pairs, "code");
  if (!code) {
    v.message = "Zoho didn't return a sign-in. Click Connect to try again.";
    return v;
  }
  v.accounts_server = query_value(pairs, "accounts-server").value_or(default_accounts_server());
  // The accounts server receives the refresh token later and names the Recruit host that receives the
  // candidate's data: only Zoho's own hosts over https.
  if (!is_allowed_accounts_server(v.accounts_server)) {
    v.message = "Zoho named an accounts server that isn't one of Zoho's (" + v.accounts_server +
                "). Nothing was saved. Click Connect to try again.";
    return v;
  }
  v.code = std::move(code);
  return v;
}

Result<OrderedJson> zoho_connect(const SignInEnv& env) {
  auto made = make_zoho_client(kZohoTimeoutMs);
  if (!made.ok()) return made.take_error();
  http::Client& client = *made.value();

  http::Request probe;
  probe.url = zoho_relay() + "/start";
  if (auto answer = client.send(probe); answer.ok() && answer.value->head.status == 503)
    return make_error("Connecting to Zoho isn't available yet. Please try again later.");

  PV_TRY(net::Listener listener, net::bind_loopback());
  const std::string state = hex_state();
  PV_TRY_VOID(env.open_url(zoho_relay() + "/start?port=" + std::to_string(listener.port) + "&state=" + state));

  net::RedirectWait wait;
  wait.target_prefix = "/zoho?";
  wait.deadline = env.deadline;
  PV_TRY(auto redirect, net::wait_for_redirect(listener, wait));
  if (!redirect) return make_error("Zoho wasn't approved within 5 minutes. Click Connect to try again.");

  const RedirectVerdict verdict = judge_redirect(query_pairs(std::string_view(redirect->target).substr(6)), state);
  Result<void> outcome = verdict.code ? finish_sign_in(client, *verdict.code, verdict.accounts_server)
                                      : Result<void>(make_error(verdict.message));
  (void)net::send_all(redirect->connection, answer_page(outcome.ok() ? kConnectedText : outcome.error().text));
  if (!outcome.ok()) return outcome.take_error();
  return OrderedJson(nullptr);
}

}  // namespace parlavine::ats
