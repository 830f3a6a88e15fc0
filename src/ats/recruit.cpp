#include "ats/recruit.h"

#include <array>

#include "ats/zoho.h"
#include "ats/zoho_hosts.h"
#include "base/json_reader.h"

namespace parlavine::ats {

namespace {

using Kind = json::Node::Kind;

bool read_optional_text(const json::Node& v, std::optional<std::string>& slot) {
  if (v.kind == Kind::Null) return true;
  if (v.kind != Kind::String) return false;
  slot = v.text;
  return true;
}

std::optional<CandidateRecord> read_candidate(const json::Node& node) {
  CandidateRecord out;
  bool has_id = false;
  auto take = [&](std::size_t i, const json::Node& v) {
    if (i == 0) {
      if (v.kind != Kind::String) return false;
      out.id = v.text;
      has_id = true;
      return true;
    }
    return read_optional_text(v, i == 1 ? out.First_Name : out.Last_Name);
  };
  static constexpr std::array<std::string_view, 3> kNames = {"id", "First_Name", "Last_Name"};
  std::array<bool, 3> seen{};
  if (node.kind == Kind::Object) {
    for (const auto& [key, value] : node.members) {
      for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (key != kNames[i]) continue;
        if (seen[i] || !take(i, value)) return std::nullopt;
        seen[i] = true;
      }
    }
  } else if (node.kind == Kind::Array && !node.items.empty() && node.items.size() <= kNames.size()) {
    for (std::size_t i = 0; i < node.items.size(); ++i)
      if (!take(i, node.items[i])) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!has_id) return std::nullopt;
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
  const json::Node& node = doc.value();
  SearchResponse out;
  if (node.kind == Kind::Object) {
    bool seen = false;
    for (const auto& [key, value] : node.members) {
      if (key != "data") continue;
      if (seen) return std::nullopt;
      seen = true;
      auto list = read_candidates(value);
      if (!list) return std::nullopt;
      out.data = std::move(*list);
    }
    return out;
  }
  if (node.kind == Kind::Array && node.items.size() <= 1) {
    if (!node.items.empty()) {
      auto list = read_candidates(node.items[0]);
      if (!list) return std::nullopt;
      out.data = std::move(*list);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace parlavine::ats
