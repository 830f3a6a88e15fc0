#include "dictation/cleanup.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/unicode.h"

namespace parlavine::dictation {
namespace {

constexpr std::array<std::string_view, 14> kFillers = {"um",  "uh",  "er",  "mm",  "umm", "uhh", "uhm",
                                                      "erm", "euh", "heu", "hum", "hmm", "mmh", "bah"};

std::string word_key(std::string_view word) {
  std::u32string letters;
  for (char32_t cp : unicode::decode_utf8(word))
    if (unicode::is_alphabetic(cp)) letters.push_back(cp);
  return unicode::to_lower(unicode::encode_utf8(letters));
}

bool is_filler(std::string_view word) {
  std::string key = word_key(word);
  return std::find(kFillers.begin(), kFillers.end(), key) != kFillers.end();
}

void replace_repeatedly(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from)) s.replace(at, from.size(), to);
}

std::string clean_line(std::string_view line) {
  std::string out;
  for (std::string_view word : unicode::split_whitespace(line)) {
    if (is_filler(word)) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  replace_repeatedly(out, " ,", ",");
  replace_repeatedly(out, " .", ".");
  std::string_view rest = unicode::trim(out);
  while (!rest.empty() && (rest.front() == ',' || rest.front() == ' ')) rest.remove_prefix(1);
  if (rest.empty()) return {};
  std::u32string cps = unicode::decode_utf8(rest);
  std::string first = unicode::to_upper(unicode::encode_utf8(cps.front()));
  return first + unicode::encode_utf8(std::u32string_view(cps).substr(1));
}

}  // namespace

std::string basic_cleanup(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    out += clean_line(line);
    if (lf == std::string_view::npos) break;
    out += '\n';
    start = lf + 1;
  }
  return std::string(unicode::trim(out));
}

}  // namespace parlavine::dictation
