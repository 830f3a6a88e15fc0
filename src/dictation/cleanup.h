// The program's own rule-based clean-up of a dictation's text, `basic_cleanup` (fillers out, spaces before
// commas and full stops out, a capital at each line's start); the polish step (rewrite.h) falls back to it.
//
// Threads: pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace parlavine::dictation {

// Line by line: drops filler words (by their alphabetic characters, lower-cased), joins the rest with
// single spaces, removes " ," and " ." gaps and leading commas, upper-cases the first character (full
// mapping); the lines joined again with line feeds, the whole trimmed.
std::string basic_cleanup(std::string_view text);

}  // namespace parlavine::dictation
