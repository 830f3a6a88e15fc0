// The vocabulary learner: after a paste it watches the focused text field for up to a minute, aligns the
// pasted words with the field's words, and adds the names and terms the user corrected there to the
// setting `dictation_vocabulary`; the pages get `dictation-vocabulary` with the new text and the pill
// shows "Learned: …" when no dictation is busy. Fields are read through the desktop's accessibility tree
// (platform/accessibility); applications that expose no text are not learned from.
//
// Threads: learn_vocabulary is the body of one detached thread per paste (start_learning); several may run
// at once, and their saves are serialised by update_settings. The pure functions: any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/accessibility/accessibility.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::dictation {

inline constexpr std::size_t kMaxPastedWords = 400;
inline constexpr std::size_t kMaxFieldWords = 4000;

// What the learner works with; the app installs the AT-SPI back end, tests a double and short waits.
struct LearnerEnv {
  accessibility::Accessibility* accessibility = nullptr;  // none: no learner starts
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};
void install_learner_env(LearnerEnv env);

// The word without the characters at both ends that are neither alphabetic nor numeric.
std::string trim_word(std::string_view word);

// The corrected words found by aligning the pasted words with the field's (the first 4000 of them):
// case-only fixes of matching words, and runs of 1 to 3 pasted words replaced by as many close field
// words; words left over at the end of the pasted side join the last run. Empty when fewer than half of
// the pasted words are found again, or for more than 400 pasted words.
std::vector<std::string> align_words(const std::vector<std::string_view>& pasted,
                                     const std::vector<std::string_view>& field);

// The entries of a `dictation_vocabulary` text: split at ",", ";" and line feeds, trimmed, empty ones dropped.
std::vector<std::string_view> vocabulary_terms(std::string_view vocabulary);
// The learned words whose lower-case form is not that of one of vocabulary_terms(`vocabulary`).
std::vector<std::string> new_vocabulary_words(const std::vector<std::string>& learned, std::string_view vocabulary);
// `vocabulary` trimmed, its trailing commas removed, then ", " and each word appended.
std::string extend_vocabulary(std::string_view vocabulary, const std::vector<std::string>& words);

// Watches the focused field and learns from it, with the installed env; never reports an error.
void learn_vocabulary(shell::Shell& shell, const std::string& pasted);
// The same with `env` (tests run several learners with their own doubles).
void learn_vocabulary(shell::Shell& shell, const std::string& pasted, const LearnerEnv& env);
// Starts learn_vocabulary on a detached thread when a learner env is installed and the settings can be
// read and have `dictation_learn` on.
void start_learning(shell::Shell& shell, std::string pasted);

}  // namespace parlavine::dictation
