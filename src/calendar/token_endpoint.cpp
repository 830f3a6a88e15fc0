#include "calendar/token_endpoint.h"

#include <charconv>
#include <ctime>
#include <iomanip>
#include <locale>
#include <mutex>
#include <sstream>

#include "base/json_reader.h"
#include "base/percent_encode.h"
#include "calendar/clock.h"
#include "calendar/endpoints.h"
#include "calendar/graph_http.h"
#include "calendar/texts.h"
#include "calendar/json_fields.h"

namespace parlavine::calendar {
namespace {

// An answer other than a refusal (an outage: 5xx, 429; a proxy's page) that named its end in Retry-After:
// refreshes are not sent before then, and its text is answered meanwhile.
struct Outage {
  std::chrono::steady_clock::time_point until;
  std::string error;
};
std::mutex g_outage_mu;
std::optional<Outage> g_outage;

bool is_refresh(const std::vector<http::Header>& fields) {
  for (const auto& [key, value] : fields)
    if (key == "grant_type") return value == "refresh_token";
  return false;
}

// The "error" of the endpoint's JSON error answer; none when the body is not an object with such a text.
std::optional<std::string> token_error_code(std::string_view body) {
  auto doc = json::parse_document(body);
  if (!doc.ok()) return std::nullopt;
  ObjectFields fields(doc.value());
  auto error = fields.text("error", Presence::optional_or_null);
  if (!fields.ok()) return std::nullopt;
  return error;
}

// The grant itself is refused: only a new sign-in can help.
bool refuses_grant(std::string_view error_code) {
  return error_code == "invalid_grant" || error_code == "interaction_required" || error_code == "consent_required";
}

}  // namespace

bool is_outage_status(long status) { return status >= 500 || status == 429; }

std::optional<std::chrono::seconds> retry_after(const std::vector<http::Header>& headers,
                                                std::chrono::system_clock::time_point now) {
  for (const auto& [name, value] : headers) {
    if (name != "retry-after") continue;
    std::string text = value;
    std::int64_t secs = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
      if (secs < 0) return std::nullopt;
    } else {
      // An HTTP date, e.g. "Wed, 21 Oct 2015 07:28:00 GMT".
      std::tm tm{};
      std::istringstream in(text);
      in.imbue(std::locale::classic());
      in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
      if (in.fail()) return std::nullopt;
      const std::time_t at = timegm(&tm);
      secs = at - std::chrono::system_clock::to_time_t(now);
      if (secs < 0) secs = 0;
    }
    return std::min(std::chrono::seconds(secs), kLongestRetryAfter);
  }
  return std::nullopt;
}

void forget_token_outage_for_tests() {
  std::lock_guard<std::mutex> l(g_outage_mu);
  g_outage.reset();
}

std::optional<TokenResponse> read_token_response(std::string_view body) {
  auto doc = json::parse_document(body);
  if (!doc.ok()) return std::nullopt;
  ObjectFields fields(doc.value());
  if (!fields.ok()) return std::nullopt;
  TokenResponse out;
  auto access = fields.text("access_token", Presence::required);
  auto refresh = fields.text("refresh_token", Presence::optional_or_null);
  auto expires = fields.integer("expires_in", Presence::required);
  if (!fields.ok() || !access || !expires) return std::nullopt;
  out.access_token = std::move(*access);
  out.refresh_token = std::move(refresh);
  out.expires_in = *expires;
  return out;
}

Result<TokenResponse> request_microsoft_token(const std::string& tenant, const std::vector<http::Header>& fields,
                                              TokenVerdict* verdict) {
  http::Request request;
  request.method = "POST";
  request.url = calendar_endpoints().identity + "/" + percent_encode(tenant) + "/oauth2/v2.0/token";
  request.body = http::form_encode(fields);
  request.content_type = "application/x-www-form-urlencoded";
  if (verdict) *verdict = TokenVerdict::kNone;
  const bool refresh = is_refresh(fields);
  if (refresh) {
    std::lock_guard<std::mutex> l(g_outage_mu);
    if (g_outage && calendar_clock().steady_now() < g_outage->until) return make_error(g_outage->error);
    g_outage.reset();
  }
  PV_TRY(http::Response response, calendar_send(request));
  const long status = response.head.status;
  if (http::is_success(status)) {
    // Only a token that was read says the grant works; an unreadable page (a TLS-inspecting proxy's) does not.
    auto tokens = read_token_response(response.body);
    if (!tokens) return make_error(http::kDecodeErrorText);
    return std::move(*tokens);
  }
  std::string error;
  if (is_outage_status(status)) {
    // The platform could not decide now: like a lost connection, not a refusal of the grant.
    error = kSignInFailedPrefix + response.body;
  } else if (auto code = token_error_code(response.body); code && refuses_grant(*code)) {
    if (verdict) *verdict = TokenVerdict::kRefused;
    return make_error(kSignInFailedPrefix + response.body);
  } else {
    // A proxy's page, a fault of the request or of the app registration: no word on the grant.
    error = kMicrosoftUnreachablePrefix + http::status_text(status);
    if (code && !code->empty()) error += " (" + *code + ")";
  }
  if (auto wait = retry_after(response.head.headers, calendar_clock().utc_now()); wait && refresh) {
    std::lock_guard<std::mutex> l(g_outage_mu);
    g_outage = Outage{calendar_clock().steady_now() + *wait, error};
  }
  return make_error(std::move(error));
}

}  // namespace parlavine::calendar
