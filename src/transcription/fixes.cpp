#include "transcription/fixes.h"

#include "base/unicode.h"

namespace parlavine::transcription {
namespace {

struct PreparedFix {
  std::vector<std::string> keys;
  const std::string* to;
};

// Byte length of the UTF-8 sequence starting at `lead` (1 for an invalid lead byte).
size_t seq_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Byte offset where the last code point before `end` starts.
size_t prev_start(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

char32_t cp_at(std::string_view s, size_t at, size_t len) {
  std::u32string cps = unicode::decode_utf8(s.substr(at, len));
  return cps.empty() ? unicode::kReplacement : cps[0];
}

std::string apply_line(std::string_view line, const std::vector<PreparedFix>& prepared) {
  std::vector<std::string_view> words = split_words(line);
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (auto w : words) keys.push_back(normalise_word(w));
  std::string out;
  bool first = true;
  size_t p = 0;
  while (p < words.size()) {
    if (!first) out += ' ';
    first = false;
    const PreparedFix* hit = nullptr;
    for (const auto& fix : prepared) {
      size_t k = fix.keys.size();
      if (p + k > words.size()) continue;
      bool match = true;
      for (size_t j = 0; j < k && match; ++j) match = keys[p + j] == fix.keys[j];
      if (match) {
        hit = &fix;
        break;
      }
    }
    if (hit) {
      size_t k = hit->keys.size();
      out += *hit->to;
      out += trailing_punctuation(words[p + k - 1]);
      p += k;
    } else {
      out += words[p];
      ++p;
    }
  }
  return out;
}

}  // namespace

bool is_alnum_cp(char32_t cp) { return unicode::is_alphanumeric(cp); }

std::vector<std::string_view> split_words(std::string_view text) { return unicode::split_whitespace(text); }

std::string_view trailing_punctuation(std::string_view word) {
  size_t end = word.size();
  while (end > 0) {
    size_t start = prev_start(word, end);
    if (is_alnum_cp(cp_at(word, start, end - start))) break;
    end = start;
  }
  return word.substr(end);
}

std::string normalise_word(std::string_view word) {
  size_t begin = 0;
  while (begin < word.size()) {
    size_t len = seq_len(static_cast<unsigned char>(word[begin]));
    if (begin + len > word.size()) len = word.size() - begin;
    if (is_alnum_cp(cp_at(word, begin, len))) break;
    begin += len;
  }
  std::string_view rest = word.substr(begin);
  std::string_view tail = trailing_punctuation(rest);
  rest.remove_suffix(tail.size());
  return unicode::to_lower(rest);
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

std::string apply_learned_fixes(std::string_view text, const std::vector<FixPair>& fixes) {
  if (fixes.empty()) return std::string(text);
  std::vector<PreparedFix> prepared;
  for (const auto& fix : fixes) {
    PreparedFix p{{}, &fix.to};
    bool usable = true;
    for (auto w : split_words(fix.from)) {
      p.keys.push_back(normalise_word(w));
      if (p.keys.back().empty()) usable = false;
    }
    if (usable && !p.keys.empty()) prepared.push_back(std::move(p));
  }
  // Line by line: a dictated line break survives the clean-up.
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    out += apply_line(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start), prepared);
    if (lf == std::string_view::npos) break;
    out += '\n';
    start = lf + 1;
  }
  return out;
}

}  // namespace parlavine::transcription
