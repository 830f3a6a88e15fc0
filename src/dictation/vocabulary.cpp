#include "dictation/vocabulary.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "base/log.h"
#include "base/unicode.h"
#include "core/settings.h"
#include "dictation/pill.h"
#include "dictation/state.h"
#include "nlohmann/json.hpp"
#include "platform/shell/shell.h"
#include "transcription/fixes.h"

namespace parlavine::dictation {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string_view>;

constexpr auto kFirstLook = 700ms;
constexpr auto kPoll = 2s;
constexpr auto kWatch = 60s;
constexpr std::size_t kMaxRun = 3;

std::mutex g_env_mu;
LearnerEnv g_env;  // under g_env_mu

LearnerEnv learner_env() {
  std::lock_guard<std::mutex> l(g_env_mu);
  return g_env;
}

std::string word_key(std::string_view word) { return unicode::to_lower(trim_word(word)); }

size_t levenshtein(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

bool learnable_form(const std::u32string& b) {
  if (b.size() < 3) return false;
  return std::all_of(b.begin(), b.end(), [](char32_t c) { return unicode::is_alphabetic(c) || c == '-' || c == '\''; });
}

void learn_replaced_run(Words& removed, Words& added, std::vector<std::string>& learned, size_t matches) {
  if (matches > 0 && !removed.empty() && removed.size() <= kMaxRun && added.size() == removed.size()) {
    for (size_t k = 0; k < removed.size(); ++k) {
      const std::string a = trim_word(removed[k]), b = trim_word(added[k]);
      const std::u32string b32 = unicode::decode_utf8(b);
      if (!learnable_form(b32) || a == b) continue;
      const std::string la = unicode::to_lower(a), lb = unicode::to_lower(b);
      const size_t limit = std::max<size_t>(2, b32.size() / 3);
      if (la == lb || levenshtein(unicode::decode_utf8(la), unicode::decode_utf8(lb)) <= limit) learned.push_back(b);
    }
  }
  removed.clear();
  added.clear();
}

bool has_uppercase(std::string_view word) {
  for (char32_t c : unicode::decode_utf8(word))
    if (unicode::is_uppercase(c)) return true;
  return false;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

// The field's text once the user is done with it, or none when it can't be watched.
std::optional<std::string> watch_field(const LearnerEnv& env) {
  accessibility::Accessibility& a11y = *env.accessibility;
  env.sleep(kFirstLook);
  std::optional<accessibility::ElementId> watched = a11y.focused_element();
  if (!watched) return std::nullopt;
  std::optional<std::string> text = a11y.read_text(*watched);
  if (!text) return std::nullopt;
  const auto deadline = env.now() + kWatch;
  while (env.now() < deadline) {
    env.sleep(kPoll);
    std::optional<accessibility::ElementId> focus = a11y.focused_element();
    std::optional<std::string> now_text = a11y.read_text(*watched);
    if (!now_text) break;
    text = std::move(now_text);
    if (focus != watched) break;
  }
  return text;
}

bool dictation_busy_for_learner() {
  if (dictation_writing().load()) return true;
  auto slot = dictation_session().lock();
  if (!slot.ok()) return true;
  return slot.value()->session.has_value() || slot.value()->starting;
}

}  // namespace

void install_learner_env(LearnerEnv env) {
  std::lock_guard<std::mutex> l(g_env_mu);
  g_env = std::move(env);
}

std::string trim_word(std::string_view word) {
  const std::u32string cps = unicode::decode_utf8(word);
  size_t begin = 0, end = cps.size();
  while (begin < end && !unicode::is_alphanumeric(cps[begin])) ++begin;
  while (end > begin && !unicode::is_alphanumeric(cps[end - 1])) --end;
  return unicode::encode_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

std::vector<std::string> align_words(const Words& pasted, const Words& all_field) {
  const size_t n = pasted.size();
  if (n == 0 || n > kMaxPastedWords || all_field.empty()) return {};
  const Words field(all_field.begin(), all_field.begin() + std::min(all_field.size(), kMaxFieldWords));
  const size_t m = field.size();
  std::vector<std::string> pk(n), fk(m);
  for (size_t i = 0; i < n; ++i) pk[i] = word_key(pasted[i]);
  for (size_t j = 0; j < m; ++j) fk[j] = word_key(field[j]);
  auto matches_at = [&](size_t i, size_t j) { return !pk[i].empty() && pk[i] == fk[j]; };

  // T[i][j]: the longest common run of matching words from pasted i and field j on.
  std::vector<uint16_t> table((n + 1) * (m + 1), 0);
  auto T = [&](size_t i, size_t j) -> uint16_t& { return table[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      T(i, j) = matches_at(i, j) ? static_cast<uint16_t>(T(i + 1, j + 1) + 1) : std::max(T(i + 1, j), T(i, j + 1));

  Words removed, added;
  std::vector<std::string> learned;
  size_t i = 0, j = 0, matches = 0;
  while (i < n && j < m) {
    if (matches_at(i, j)) {
      learn_replaced_run(removed, added, learned, matches);
      const std::string a = trim_word(pasted[i]), b = trim_word(field[j]);
      if (a != b && has_uppercase(b) && unicode::count_code_points(b) >= 3) learned.push_back(b);
      ++matches, ++i, ++j;
    } else if (T(i + 1, j) >= T(i, j + 1)) {
      removed.push_back(pasted[i++]);
    } else {
      if (matches > 0) added.push_back(field[j]);
      ++j;
    }
  }
  // The pasted words left over join the last run, with as many of the field's next words: so a correction
  // of the last pasted word is learned too.
  while (i < n) removed.push_back(pasted[i++]);
  while (matches > 0 && j < m && added.size() < removed.size()) added.push_back(field[j++]);
  learn_replaced_run(removed, added, learned, matches);

  if (2 * matches < n) return {};
  std::vector<std::string> result;
  for (auto& word : learned)
    if (result.empty() || result.back() != word) result.push_back(std::move(word));
  return result;
}

std::vector<std::string_view> vocabulary_terms(std::string_view vocabulary) {
  std::vector<std::string_view> terms;
  size_t start = 0;
  while (start <= vocabulary.size()) {
    size_t end = vocabulary.find_first_of(",;\n", start);
    if (end == std::string_view::npos) end = vocabulary.size();
    std::string_view term = unicode::trim(vocabulary.substr(start, end - start));
    if (!term.empty()) terms.push_back(term);
    start = end + 1;
  }
  return terms;
}

std::vector<std::string> new_vocabulary_words(const std::vector<std::string>& learned, std::string_view vocabulary) {
  std::vector<std::string> entries;
  for (std::string_view term : vocabulary_terms(vocabulary)) entries.push_back(unicode::to_lower(term));
  std::vector<std::string> fresh;
  for (const auto& word : learned)
    if (std::find(entries.begin(), entries.end(), unicode::to_lower(word)) == entries.end()) fresh.push_back(word);
  return fresh;
}

std::string extend_vocabulary(std::string_view vocabulary, const std::vector<std::string>& words) {
  std::string out(unicode::trim(vocabulary));
  while (!out.empty() && out.back() == ',') out.pop_back();
  for (const auto& word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

void learn_vocabulary(shell::Shell& shell, const std::string& pasted) {
  learn_vocabulary(shell, pasted, learner_env());
}

void learn_vocabulary(shell::Shell& shell, const std::string& pasted, const LearnerEnv& env) {
  if (!env.accessibility) return;
  std::optional<std::string> field = watch_field(env);
  if (!field) return;
  const std::vector<std::string> learned =
      align_words(transcription::split_words(pasted), transcription::split_words(*field));
  if (learned.empty()) return;

  // Read, extend and save as one step, so learners finishing together never lose each other's words.
  std::vector<std::string> fresh;
  std::string vocabulary;
  auto saved = update_settings(shell, [&](Settings& settings) {
    fresh = new_vocabulary_words(learned, settings.dictation_vocabulary);
    if (fresh.empty()) return false;
    settings.dictation_vocabulary = extend_vocabulary(settings.dictation_vocabulary, fresh);
    vocabulary = settings.dictation_vocabulary;
    return true;
  });
  if (!saved.ok()) {
    log_line("dictation: couldn't save the learned words: " + saved.error().text);
    return;
  }
  if (fresh.empty()) return;
  try {
    shell.emit("dictation-vocabulary", nlohmann::json(vocabulary));
  } catch (const std::exception&) {
  }
  if (dictation_busy_for_learner()) return;
  set_pill_state(shell, "done", "Learned: " + join(fresh, ", "));
  hide_pill_later(shell, 3);
}

void start_learning(shell::Shell& shell, std::string pasted) {
  if (!learner_env().accessibility) return;
  auto settings = load_settings(shell);
  if (!settings.ok() || !settings.value().dictation_learn) return;
  (void)start_detached("vocabulary learner",
                       [&shell, pasted = std::move(pasted)] { learn_vocabulary(shell, pasted); });
}

}  // namespace parlavine::dictation
