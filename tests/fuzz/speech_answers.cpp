// The cloud speech services' answers, for each engine and status: a text that reads is trimmed UTF-8 when
// the body is; a failure names the engine (or is the decoding error) and its detail is cut at a character.
#include <string>

#include "base/unicode.h"
#include "dictation/stt_cloud.h"
#include "platform/http/http.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(fuzz::as_text(data, size));
  for (const char* name : {"openai", "groq", "mistral"}) {
    const dictation::CloudEngine* engine = dictation::find_cloud_engine(name);
    check(engine != nullptr, "every cloud engine is known");
    for (long status : {200L, 401L, 429L, 500L}) {
      http::Response response;
      response.head.status = status;
      response.body = body;
      http::Outcome<http::Response> outcome;
      outcome.value = response;
      auto answer = dictation::read_cloud_answer(*engine, outcome);
      if (answer.ok()) {
        check(status == 200, "only a success answers a text");
        check(unicode::trim(*answer) == *answer, "the text is trimmed");
        if (unicode::is_valid_utf8(body)) check(unicode::is_valid_utf8(*answer), "the text is UTF-8");
      } else {
        const std::string& text = answer.error().text;
        check(text.starts_with(std::string(engine->label)) || text == http::kDecodeErrorText,
              "a failure names the engine", text);
        check(unicode::is_valid_utf8(text), "a failure's text is UTF-8", text);
      }
    }
  }
  return 0;
}
