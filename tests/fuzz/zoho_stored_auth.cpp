// The Zoho sign-in records of the keyring, StoredAuth and ClientCredentials: a StoredAuth that reads is
// written and read again to the same record (invalid UTF-8 may come back as U+FFFD).
#include "ats/zoho.h"
#include "base/unicode.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)ats::read_client_credentials(text);
  auto auth = ats::read_stored_auth(text);
  if (!auth) return 0;
  const std::string written = ats::stored_auth_text(*auth);
  auto again = ats::read_stored_auth(written);
  check(again.has_value(), "a written sign-in reads again", written);
  if (unicode::is_valid_utf8(text))
    check(again->refresh_token == auth->refresh_token && again->accounts_server == auth->accounts_server,
          "a written sign-in reads again to the same record", written);
  check(ats::stored_auth_text(*again) == written, "a written sign-in stays the same", written);
  return 0;
}
