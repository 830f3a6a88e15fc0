#include "calendar/token_endpoint.h"

#include "base/json_reader.h"
#include "base/percent_encode.h"
#include "calendar/endpoints.h"
#include "calendar/graph_http.h"
#include "calendar/texts.h"
#include "calendar/json_fields.h"

namespace parlavine::calendar {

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
                                              bool* answered) {
  http::Request request;
  request.method = "POST";
  request.url = calendar_endpoints().identity + "/" + percent_encode(tenant) + "/oauth2/v2.0/token";
  request.body = http::form_encode(fields);
  request.content_type = "application/x-www-form-urlencoded";
  if (answered) *answered = false;
  PV_TRY(http::Response response, calendar_send(request));
  if (answered) *answered = true;
  if (!http::is_success(response.head.status)) return make_error(kSignInFailedPrefix + response.body);
  auto tokens = read_token_response(response.body);
  if (!tokens) return make_error(http::kDecodeErrorText);
  return std::move(*tokens);
}

}  // namespace parlavine::calendar
