// Learned fixes: word runs the user corrected once, replaced in every later transcript turn and dictated
// text. Also the two word functions shared by the transcript code: split_words and normalise_word.
// Threads: pure functions except load_learned_fixes, which reads the settings store (any thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::transcription {

// Maximal runs of non-White_Space characters, in order (slices of `text`).
std::vector<std::string_view> split_words(std::string_view text);
// The word without its leading and trailing non-alphanumeric characters, fully lower-cased.
std::string normalise_word(std::string_view word);
// The `learned_fixes` of the stored settings; empty when they cannot be read.
std::vector<FixPair> load_learned_fixes(shell::Shell& app);
// Applies the first matching fix at each word position. With no fixes the text is returned unchanged;
// otherwise each line's white space collapses to single spaces, and line feeds are kept.
std::string apply_learned_fixes(std::string_view text, const std::vector<FixPair>& fixes);

// Helpers shared with spoken punctuation and line edits.
bool is_alnum_cp(char32_t cp);
// The longest run of non-alphanumeric characters at the end of `word`.
std::string_view trailing_punctuation(std::string_view word);
// Words joined with single spaces.
std::string join_words(const std::vector<std::string_view>& words);

}  // namespace parlavine::transcription
