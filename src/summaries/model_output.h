// The cleaning every model answer gets, local or from a provider. Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace parlavine::summaries {

// Drops the first <think>...</think> block, trims, unwraps one ``` fence (with a language tag line).
std::string clean_model_output(std::string_view text);

}  // namespace parlavine::summaries
