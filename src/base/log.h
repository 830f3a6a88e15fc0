// One logger: single plain lines on standard error, prefixed per module ("[transcription] ", "dictation: ").
// Thread-safe; cheap when nothing is written. Never pass secrets, tokens or transcript text.
#pragma once

#include <string_view>

namespace parlavine {

void log_line(std::string_view line);

}  // namespace parlavine
