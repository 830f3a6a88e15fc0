#include "ats/filing.h"

#include "ats/recruit.h"
#include "ats/zoho_hosts.h"
#include "base/json.h"
#include "base/percent_encode.h"
#include "platform/http/http.h"

namespace parlavine::ats {

std::string zoho_auth_header(const std::string& token) { return "Zoho-oauthtoken " + token; }

std::optional<std::string> created_record_id(std::string_view body) {
  auto value = parse_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto data = value->find("data");
  if (data == value->end() || !data->is_array() || data->empty()) return std::nullopt;
  const Json& first = data->front();
  if (!first.is_object()) return std::nullopt;
  auto details = first.find("details");
  if (details == first.end() || !details->is_object()) return std::nullopt;
  auto id = details->find("id");
  if (id == details->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

Result<std::optional<std::string>> attach_transcript(const std::string& token, const std::string& candidate_id,
                                                     const std::string& file_name, std::string transcript) {
  http::Request request;
  request.method = "POST";
  request.url = recruit_api_base() + "/Candidates/" + percent_encode(candidate_id) + "/Attachments";
  request.headers = {{"Authorization", zoho_auth_header(token)}};
  request.multipart = {{"file", std::move(transcript), file_name, "text/plain"},
                       {"attachments_category", "Others", "", ""}};
  auto client = make_zoho_client(kZohoTimeoutMs);
  if (!client.ok()) return make_error("Couldn't reach Zoho Recruit: " + client.error().text);
  auto answer = client.value()->send(request);
  if (!answer.ok()) return make_error("Couldn't reach Zoho Recruit: " + answer.failure.text);
  const http::Response& reply = *answer.value;
  if (!http::is_success(reply.head.status))
    return make_error("Attaching the transcript failed (" + http::status_text(reply.head.status) + "): " + reply.body);
  return created_record_id(reply.body);
}

std::vector<Filing> delete_previous_push(const std::string& token, const std::vector<Filing>& filings) {
  if (filings.empty()) return {};
  const std::string base = recruit_api_base();
  auto client = make_zoho_client(kZohoTimeoutMs);
  if (!client.ok()) return filings;
  auto remove = [&](const std::string& url) {
    http::Request request;
    request.method = "DELETE";
    request.url = url;
    request.headers = {{"Authorization", zoho_auth_header(token)}};
    auto answer = client.value()->send(request);
    return answer.ok() && (http::is_success(answer.value->head.status) || answer.value->head.status == 404);
  };
  std::vector<Filing> left;
  for (const Filing& f : filings) {
    Filing kept{f.candidate_id, std::nullopt, std::nullopt};
    if (f.note_id && !remove(base + "/Notes?" + http::form_encode({{"ids", *f.note_id}}))) kept.note_id = f.note_id;
    if (f.candidate_id && f.attachment_id &&
        !remove(base + "/Candidates/" + percent_encode(*f.candidate_id) + "/Attachments/" +
                percent_encode(*f.attachment_id)))
      kept.attachment_id = f.attachment_id;
    if (!kept.empty()) left.push_back(std::move(kept));
  }
  return left;
}

}  // namespace parlavine::ats
