#include "calendar/graph_http.h"

#include "calendar/endpoints.h"
#include "calendar/texts.h"

namespace parlavine::calendar {

Result<http::Response> calendar_send(const http::Request& request) {
  PV_TRY(auto client, make_calendar_client());
  auto sent = client->send(request);
  if (sent.ok()) return std::move(*sent.value);
  if (sent.failure.after_head) return make_error(sent.failure.text);
  return make_error(std::string(kSendingRequestPrefix) + request.url + "): " + sent.failure.text);
}

Result<http::Response> graph_get(const std::string& url, const std::string& token) {
  http::Request request;
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + token}};
  return calendar_send(request);
}

}  // namespace parlavine::calendar
