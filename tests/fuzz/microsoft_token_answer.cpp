// The Microsoft identity platform's token answers: whatever reads gives an expiry the calendar can hold.
#include <limits>

#include "calendar/token_endpoint.h"
#include "calendar/token_store.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = calendar::read_token_response(fuzz::as_text(data, size));
  if (!answer) return 0;
  for (std::int64_t now : {std::int64_t{0}, std::int64_t{1'800'000'000}, std::numeric_limits<std::int64_t>::max(),
                           std::numeric_limits<std::int64_t>::min()}) {
    const std::int64_t at = calendar::expiry_after(now, answer->expires_in);
    if (answer->expires_in >= 60 && now >= 0) check(at >= now, "a later expiry never wraps around");
  }
  return 0;
}
