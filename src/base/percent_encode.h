// Percent-encoding of text for URLs (query values, path segments).
// Threads: pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace parlavine {

// Every byte of the UTF-8 text outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace parlavine
