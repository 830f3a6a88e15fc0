// Percent-encoding of text for URLs (query values, path segments) and the decoding of query values.
// Threads: pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace parlavine {

// Every byte of the UTF-8 text outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view text);
// Each "%" followed by two hexadecimal digits becomes that byte; every other byte, "+" and a lone "%"
// included, stays. The bytes are then read as UTF-8, each invalid sequence becoming U+FFFD. Never fails.
std::string percent_decode(std::string_view text);

}  // namespace parlavine
