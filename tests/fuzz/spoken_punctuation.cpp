// Spoken punctuation over any bytes, valid UTF-8 or not: valid text stays valid, and no text grows beyond
// its replacement characters.
#include "base/unicode.h"
#include "transcription/spoken.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  for (bool line_breaks : {false, true}) {
    const std::string out = transcription::apply_spoken_punctuation(text, line_breaks);
    if (unicode::is_valid_utf8(text)) check(unicode::is_valid_utf8(out), "valid text stays valid", out);
    // Each invalid byte may become U+FFFD (3 bytes); replacements are never longer than their words.
    check(out.size() <= 3 * size + 16, "the text doesn't grow beyond its words");
  }
  return 0;
}
