// The last step of a dictation's text: `polish_dictation` by the setting `dictation_polish`, and the
// program's own rule-based clean-up `basic_cleanup` (fillers out, spaces before commas and full stops out,
// a capital at each line's start).
//
// Threads: pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/settings.h"

namespace parlavine::dictation {

// "off": the text unchanged; every other mode: basic_cleanup (the language-model rewrites are not built,
// and a rewrite that cannot run falls back to the clean-up). Never fails.
std::string polish_dictation(const Settings& settings, std::string_view text);

// Line by line: drops filler words (by their alphabetic characters, lower-cased), joins the rest with
// single spaces, removes " ," and " ." gaps and leading commas, upper-cases the first character (full
// mapping); the lines joined again with line feeds, the whole trimmed.
std::string basic_cleanup(std::string_view text);

}  // namespace parlavine::dictation
