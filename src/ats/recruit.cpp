#include "ats/recruit.h"

#include <array>

#include "ats/record_fields.h"
#include "ats/zoho.h"
#include "ats/zoho_hosts.h"
#include "base/json_reader.h"

namespace parlavine::ats {

namespace {

using Kind = json::Node::Kind;

std::optional<CandidateRecord> read_candidate(const json::Node& node) {
  static constexpr std::array<std::string_view, 3> kNames = {"id", "First_Name", "Last_Name"};
  CandidateRecord out;
  auto given = read_record_fields(node, kNames, 1, [&](std::size_t i, const json::Node& v) {
    if (i != 0) return read_optional_text(v, i == 1 ? out.First_Name : out.Last_Name);
    if (v.kind != Kind::String) return false;
    out.id = v.text;
    return true;
  });
  if (!given || !(*given)[0]) return std::nullopt;
  return out;
}

std::optional<std::vector<CandidateRecord>> read_candidates(const json::Node& list) {
  if (list.kind != Kind::Array) return std::nullopt;
  std::vector<CandidateRecord> out;
  for (const auto& item : list.items) {
    auto record = read_candidate(item);
    if (!record) return std::nullopt;
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

std::string recruit_api_base_for(const std::optional<std::string>& accounts_server) {
  if (!accounts_server) return kDefaultRecruitApiBase;
  std::string base = *accounts_server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (const auto at = base.find("://accounts."); at != std::string::npos) base.replace(at, 12, "://recruit.");
  return base + "/recruit/v2";
}

std::string recruit_api_base() {
  if (std::string fixed = zoho_hosts().recruit_api_base; !fixed.empty()) return fixed;
  auto auth = load_stored_auth();
  return recruit_api_base_for(auth ? auth->accounts_server : std::nullopt);
}

std::optional<SearchResponse> read_search_response(std::string_view body) {
  auto doc = json::parse_document(body);
  if (!doc.ok()) return std::nullopt;
  static constexpr std::array<std::string_view, 1> kNames = {"data"};
  SearchResponse out;
  auto given = read_record_fields(doc.value(), kNames, 0, [&](std::size_t, const json::Node& v) {
    auto list = read_candidates(v);
    if (!list) return false;
    out.data = std::move(*list);
    return true;
  });
  if (!given) return std::nullopt;
  return out;
}

}  // namespace parlavine::ats
