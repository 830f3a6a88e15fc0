// Zoho's answers: the token answer, the candidate search (its candidate records), the id of a created record;
// and the accounts-server address a sign-in may name. Whatever reads is what the text holds.
#include "ats/recruit.h"
#include "ats/filing.h"
#include "ats/tokens.h"
#include "ats/zoho_hosts.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto token = ats::zoho::read_token_response(text)) (void)ats::token_validity(token->expires_in);
  if (auto search = ats::read_search_response(text)) {
    check(search->data.size() <= size / 2, "no more candidates than the text can hold");
    for (const auto& candidate : search->data) check(candidate.id.size() <= size, "an id from the text");
  }
  if (auto id = ats::created_record_id(text)) check(id->size() <= size, "a created id from the text");
  if (size < 256) {
    (void)ats::is_allowed_accounts_server(text);
    (void)ats::recruit_api_base_for(std::string(text));
    (void)ats::parse_host_list(text);
  }
  return 0;
}
