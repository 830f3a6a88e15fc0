// The polish step of a dictation's text by the setting `dictation_polish`: unchanged ("off"), the rule-based
// clean-up (basic_cleanup, cleanup.h), or a rewrite by a language model, either the local model (the
// summaries' one holder) or the user's provider. A rewrite that fails is logged as "dictation AI polish
// failed, using basic clean-up: {e}" and answered with the clean-up; the step itself never fails.
//
// Threads: the dictation's processing thread; a provider rewrite blocks for up to 30 s, a local one for
// the generation. A missing or wrong-sized local model is never downloaded here.
#pragma once

#include <string>
#include <string_view>

#include "core/settings.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::dictation {

// The instruction given to the model, 705 ASCII characters.
extern const std::string_view POLISH_PROMPT;

// POLISH_PROMPT, two line feeds, "<<<", a line feed, the text, a line feed and ">>>".
std::string polish_prompt(std::string_view text);

// A model's answer trimmed, without a leading "<<<" and a trailing ">>>", trimmed again.
std::string strip_rewrite_markers(std::string_view answer);

// The text to paste (`text` is not empty). Sets the pill to "Putting it in shape…" for a rewrite.
std::string polish_dictation(shell::Shell& shell, const Settings& settings, std::string_view text);

}  // namespace parlavine::dictation
