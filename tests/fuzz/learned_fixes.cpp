// Learned fixes over any bytes: the input is "from=to" lines (the fixes), a NUL, then the text. With no
// fixes the text comes back unchanged; valid text with valid fixes stays valid.
#include <vector>

#include "base/unicode.h"
#include "transcription/fixes.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [list, text] = fuzz::split_at(fuzz::as_text(data, size), '\0');
  std::vector<FixPair> fixes;
  std::string_view rest = list;
  while (!rest.empty()) {
    auto [line, next] = fuzz::split_at(rest, '\n');
    auto [from, to] = fuzz::split_at(line, '=');
    fixes.push_back({std::string(from), std::string(to)});
    rest = next;
  }
  check(transcription::apply_learned_fixes(text, {}) == text, "no fixes, no change");
  const std::string out = transcription::apply_learned_fixes(text, fixes);
  if (unicode::is_valid_utf8(text) && unicode::is_valid_utf8(list))
    check(unicode::is_valid_utf8(out), "valid text stays valid", out);
  for (std::string_view word : transcription::split_words(text)) {
    check(!word.empty(), "no word is empty");
    (void)transcription::normalise_word(word);
  }
  return 0;
}
