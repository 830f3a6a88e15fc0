// edit_turn and the learning of fixes from a corrected line.
#include <algorithm>
#include <cstdint>

#include "base/unicode.h"
#include "transcription/fixes.h"
#include "transcription/speakers.h"
#include "transcription/transcript_commands.h"
#include "transcription/transcript_file.h"

namespace parlavine::transcription {
namespace {

constexpr size_t kMaxEditWords = 600;
constexpr size_t kMaxFixes = 300;

std::string trim_chars(std::string_view text, std::u32string_view set) {
  std::u32string cps = unicode::decode_utf8(text);
  size_t b = 0, e = cps.size();
  while (b < e && set.find(cps[b]) != std::u32string_view::npos) ++b;
  while (e > b && set.find(cps[e - 1]) != std::u32string_view::npos) --e;
  return unicode::encode_utf8(std::u32string_view(cps).substr(b, e - b));
}

void learn(std::vector<FixPair>& out, std::vector<std::string_view>& removed, std::vector<std::string_view>& added) {
  if (removed.size() >= 1 && removed.size() <= 3 && added.size() >= 1 && added.size() <= 3) {
    std::string from = join_words(removed), to = join_words(added);
    std::string kf = run_key(from), kt = run_key(to);
    std::optional<FixPair> pair;
    if (kf != kt) {
      if (unicode::count_code_points(kf) > 2) pair = FixPair{trim_chars(from, U",.;:!?"), trim_chars(to, U",.;:!?")};
    } else if (removed.size() != added.size()) {
      pair = FixPair{trim_chars(from, U",."), trim_chars(to, U",.")};
    }
    // A word corrected to punctuation alone would delete that word from every later text: not learned.
    if (pair && !run_key(pair->from).empty() && !run_key(pair->to).empty()) out.push_back(std::move(*pair));
  }
  removed.clear();
  added.clear();
}

}  // namespace

std::string run_key(std::string_view text) {
  std::u32string kept;
  for (char32_t c : unicode::decode_utf8(text))
    if (unicode::is_alphanumeric(c)) kept.push_back(c);
  return unicode::to_lower(unicode::encode_utf8(kept));
}

std::vector<FixPair> align_edit_words(const std::vector<std::string_view>& old_words,
                                      const std::vector<std::string_view>& new_words) {
  const size_t m = old_words.size(), n = new_words.size();
  std::vector<std::string> ok, nk;
  for (auto w : old_words) ok.push_back(normalise_word(w));
  for (auto w : new_words) nk.push_back(normalise_word(w));
  std::vector<uint16_t> t((m + 1) * (n + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint16_t& { return t[i * (n + 1) + j]; };
  for (size_t i = m; i-- > 0;)
    for (size_t j = n; j-- > 0;)
      at(i, j) = ok[i] == nk[j] ? uint16_t(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<FixPair> fixes;
  std::vector<std::string_view> removed, added;
  size_t i = 0, j = 0;
  while (i < m || j < n) {
    if (i < m && j < n && ok[i] == nk[j]) {
      learn(fixes, removed, added);
      ++i;
      ++j;
    } else if (j < n && (i == m || at(i, j + 1) >= at(i + 1, j))) {
      added.push_back(new_words[j++]);
    } else {
      removed.push_back(old_words[i++]);
    }
  }
  learn(fixes, removed, added);
  return fixes;
}

void merge_learned_fixes(std::vector<FixPair>& list, const std::vector<FixPair>& learned) {
  for (const auto& fix : learned) {
    std::string key = unicode::to_lower(fix.from);
    std::erase_if(list, [&](const FixPair& p) { return unicode::to_lower(p.from) == key; });
    list.push_back(fix);
  }
  if (list.size() > kMaxFixes) list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - kMaxFixes));
}

Result<OrderedJson> edit_turn(shell::Shell& app, const std::string& folder, uint64_t index, const std::string& text) {
  const std::string new_text = join_words(split_words(text));
  if (new_text.empty()) return make_error("The line can't be empty");
  PV_TRY(std::filesystem::path dir, recording_folder(app, folder));
  const std::filesystem::path path = dir / "transcript.md";
  PV_TRY(std::string current, read_text_file(path));
  std::string out, old_text;
  bool found = false;
  uint64_t n = 0;
  for (std::string_view piece : split_pieces(current)) {
    auto line = parse_turn_line(piece);
    if (line && n++ == index) {
      found = true;
      old_text = std::string(unicode::trim_end(line->text));
      out += "**[" + std::string(line->time) + "] " + std::string(line->label) + ":** " + new_text + "\n";
    } else {
      out += piece;
    }
  }
  if (!found) return make_error(kLineGone);
  PV_TRY_VOID(write_markdown_file(path, out));

  OrderedJson answer = OrderedJson::array();
  auto settings = load_settings(app);
  if (!settings.ok() || !settings->dictation_learn) return answer;
  auto old_words = split_words(old_text), new_words = split_words(new_text);
  if (old_words.empty() || old_words.size() > kMaxEditWords || new_words.empty() || new_words.size() > kMaxEditWords)
    return answer;
  std::vector<FixPair> learned = align_edit_words(old_words, new_words);
  if (learned.empty()) return answer;
  (void)update_settings(app, [&](Settings& fresh) {
    merge_learned_fixes(fresh.learned_fixes, learned);
    return true;
  });
  for (const auto& fix : learned) answer.push_back(OrderedJson::array({fix.from, fix.to}));
  return answer;
}

}  // namespace parlavine::transcription
