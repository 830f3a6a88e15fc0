// The Zoho Recruit API: its base address, derived from the stored sign-in's accounts server, and the
// records of the candidate search.
//
// Threads: any thread; recruit_api_base() reads the keyring on every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavine::ats {

inline constexpr const char* kDefaultRecruitApiBase = "https://recruit.zoho.eu/recruit/v2";

struct CandidateRecord {
  std::string id;
  std::optional<std::string> First_Name;
  std::optional<std::string> Last_Name;
};

struct SearchResponse {
  std::vector<CandidateRecord> data;  // empty when the answer has no `data`
};

// The base for an accounts server (nullopt: none known): trailing "/" removed, the first "://accounts."
// made "://recruit.", then "/recruit/v2". Without a server, kDefaultRecruitApiBase.
std::string recruit_api_base_for(const std::optional<std::string>& accounts_server);
// The base for the stored sign-in, or the build's fixed base when one is set (tests).
std::string recruit_api_base();

// Strict reader of a search answer; nothing when it is not a SearchResponse (a record without a text `id`,
// a repeated key, `data` not a list, trailing text).
std::optional<SearchResponse> read_search_response(std::string_view body);

}  // namespace parlavine::ats
