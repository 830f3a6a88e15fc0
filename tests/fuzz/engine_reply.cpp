// The warm engine's answer line: what reads has an exit code in [0, 255] and a standard error text that the
// line held, and valid UTF-8 stays valid.
#include "transcription/warm_engine.h"
#include "base/unicode.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto reply = transcription::read_engine_reply(text);
  if (!reply) return 0;
  check(reply->exit_code && *reply->exit_code >= 0 && *reply->exit_code <= 255, "an exit code in range");
  check(!reply->signal && !reply->timed_out, "only an exit code");
  check(reply->stderr_text.size() <= size, "no more text than the line held");
  if (unicode::is_valid_utf8(text)) check(unicode::is_valid_utf8(reply->stderr_text), "the text is UTF-8");
  return 0;
}
