// The calendar sign-in's StoredTokens in the keyring, and the count entry beside them: a record that reads
// is stored and read again to the same record (invalid UTF-8 may come back as U+FFFD).
#include "base/unicode.h"
#include "calendar/token_store.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

namespace {
bool same(const calendar::StoredTokens& a, const calendar::StoredTokens& b) {
  return a.access_token == b.access_token && a.refresh_token == b.refresh_token && a.expires_at == b.expires_at &&
         a.client_id == b.client_id && a.tenant == b.tenant;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)calendar::parse_piece_count(text);
  auto tokens = calendar::read_stored_tokens(text);
  if (!tokens) return 0;
  const std::string stored = calendar::stored_tokens_json(*tokens);
  auto again = calendar::read_stored_tokens(stored);
  check(again.has_value(), "stored tokens read again", stored);
  if (unicode::is_valid_utf8(text)) check(same(*again, *tokens), "stored tokens read again to the same record", stored);
  check(calendar::stored_tokens_json(*again) == stored, "stored tokens stay the same", stored);
  (void)calendar::expiry_after(tokens->expires_at, tokens->expires_at);
  return 0;
}
