// Spoken punctuation: "forward slash", "underscore", "ampersand" (English and French) become their
// symbols; with `line_breaks`, "new line"/"new paragraph" and their kin become line feeds. Works on
// whole words, whatever their case or attached punctuation. Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlavine::transcription {

struct PhraseRow {
  std::vector<std::string_view> words;  // lower case
  std::string_view replacement;
};

struct PhraseMatch {
  size_t word_count;
  std::string_view replacement;
};

// The first row of `table` whose words match the words from position i on, by normalise_word keys.
std::optional<PhraseMatch> phrase_matches(std::span<const PhraseRow> table,
                                          const std::vector<std::string_view>& words, size_t i);

std::string apply_spoken_punctuation(std::string_view text, bool line_breaks);

}  // namespace parlavine::transcription
