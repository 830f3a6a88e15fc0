// The answers of the language-model providers, for each request form: an answer that reads is never empty;
// a refusal names the provider.
#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "summaries/byok.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As byok_chat reads a body: invalid UTF-8 replaced, then parsed.
  const std::string body = unicode::sanitize_utf8(fuzz::as_text(data, size));
  auto reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded()) return 0;
  for (ByokProvider provider : {ByokProvider::anthropic, ByokProvider::gemini, ByokProvider::openai,
                                ByokProvider::openai_compatible}) {
    const auto config = summaries::byok_config(provider, "", "http://[::1]:8080/v1");
    auto answer = summaries::extract_reply_text(config, reply);
    if (answer) {
      check(!answer->empty(), "an answer is never empty");
      check(unicode::is_valid_utf8(*answer), "an answer is UTF-8");
    } else {
      check(answer.error().text.starts_with(summaries::provider_label(config)), "a refusal names the provider",
            answer.error().text);
    }
  }
  return 0;
}
