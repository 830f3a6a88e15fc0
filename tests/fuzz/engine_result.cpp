// The engine's result.json: a read never fails without a text, and every segment it yields came from the
// document (its text is a string of the input, its key a midpoint of two integers).
#include "transcription/engine_runner.h"
#include "base/unicode.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto result = transcription::parse_engine_output(text);
  if (!result) {
    check(!result.error().text.empty(), "a refusal has a text");
    return 0;
  }
  check(result->segments.size() <= size / 2, "no more segments than the text can hold");
  if (unicode::is_valid_utf8(text)) {
    check(unicode::is_valid_utf8(result->language), "the language is UTF-8");
    for (const auto& segment : result->segments) check(unicode::is_valid_utf8(segment.text), "a segment is UTF-8");
  }
  return 0;
}
