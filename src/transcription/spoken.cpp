#include "transcription/spoken.h"

#include "base/unicode.h"
#include "transcription/fixes.h"

namespace parlavine::transcription {
namespace {

const std::vector<PhraseRow> kSymbolPhrases = {
    {{"forward", "slash"}, "/"}, {{"barre", "oblique"}, "/"}, {{"back", "slash"}, "\\"},
    {{"backslash"}, "\\"},       {{"slash"}, "/"},            {{"tiret", "bas"}, "_"},
    {{"underscore"}, "_"},
};
const std::vector<PhraseRow> kLineBreakPhrases = {
    {{"new", "paragraph"}, "\n\n"}, {{"nouveau", "paragraphe"}, "\n\n"}, {{"new", "line"}, "\n"},
    {{"newline"}, "\n"},            {{"nouvelle", "ligne"}, "\n"},
};
const std::vector<PhraseRow> kAmpersandPhrases = {{{"ampersand"}, "&"}, {{"esperluette"}, "&"}};

void trim_end_ws(std::string& s) { s.resize(unicode::trim_end(s).size()); }

// True when the first alphabetic character of `word` is upper case.
bool starts_upper(std::string_view word) {
  for (char32_t cp : unicode::decode_utf8(word)) {
    if (unicode::is_alphabetic(cp)) return unicode::is_uppercase(cp);
  }
  return false;
}

std::string capitalise(std::string_view word) {
  std::u32string cps = unicode::decode_utf8(word);
  if (cps.empty()) return std::string(word);
  std::string first = unicode::to_upper(unicode::encode_utf8(cps[0]));
  return first + unicode::encode_utf8(std::u32string_view(cps).substr(1));
}

// The part of `word` from its first non-alphanumeric character on, without leading "," and ";".
std::string following_punctuation(std::string_view word) {
  std::u32string cps = unicode::decode_utf8(word);
  size_t i = 0;
  while (i < cps.size() && unicode::is_alphanumeric(cps[i])) ++i;
  while (i < cps.size() && (cps[i] == U',' || cps[i] == U';')) ++i;
  return unicode::encode_utf8(std::u32string_view(cps).substr(i));
}

}  // namespace

std::optional<PhraseMatch> phrase_matches(std::span<const PhraseRow> table,
                                          const std::vector<std::string_view>& words, size_t i) {
  for (const auto& row : table) {
    size_t k = row.words.size();
    if (i + k > words.size()) continue;
    bool match = true;
    for (size_t j = 0; j < k && match; ++j) match = normalise_word(words[i + j]) == row.words[j];
    if (match) return PhraseMatch{k, row.replacement};
  }
  return std::nullopt;
}

std::string apply_spoken_punctuation(std::string_view text, bool line_breaks) {
  std::vector<std::string_view> words = split_words(text);
  std::string out, separator, last_plain;
  bool capitalise_next = false;
  size_t i = 0;
  while (i < words.size()) {
    if (auto m = phrase_matches(kSymbolPhrases, words, i)) {
      trim_end_ws(out);
      while (!out.empty() && (out.back() == ',' || out.back() == ';')) out.pop_back();
      out += m->replacement;
      capitalise_next = starts_upper(last_plain);
      separator.clear();
      i += m->word_count;
    } else if (auto lb = line_breaks ? phrase_matches(kLineBreakPhrases, words, i) : std::nullopt) {
      trim_end_ws(out);
      out += lb->replacement;
      capitalise_next = true;
      separator.clear();
      i += lb->word_count;
    } else if (auto amp = phrase_matches(kAmpersandPhrases, words, i)) {
      out += separator;
      out += amp->replacement;
      out += following_punctuation(words[i + amp->word_count - 1]);
      separator = " ";
      i += amp->word_count;
    } else {
      std::string word = capitalise_next ? capitalise(words[i]) : std::string(words[i]);
      out += separator;
      out += word;
      last_plain = std::move(word);
      capitalise_next = false;
      separator = " ";
      ++i;
    }
  }
  return out;
}

}  // namespace parlavine::transcription
