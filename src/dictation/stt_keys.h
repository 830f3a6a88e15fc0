// API keys of the dictation's cloud speech-to-text engines. "groq" has its own entry `stt-groq`; "openai" and
// "mistral" share the language-model provider keys `byok-openai` and `byok-mistral`. Engine names are
// compared byte for byte. A key is never handed back, only whether one exists.
//
// Threads: blocking keyring calls; run on the blocking pool.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace parlavine::dictation {

// The key of a cloud engine: groq from `stt-groq` (the keyring's text when it can't be opened or read),
// openai and mistral the provider keys (read_byok_key); none when nothing is stored or for another engine.
Result<std::optional<std::string>> read_stt_key(const std::string& engine);

// Stores the trimmed key; "Paste the API key first." for a blank key (whatever the engine),
// "Unknown provider" for another engine, or the keyring's error text. Answers null.
Result<OrderedJson> set_stt_key(const std::string& engine, const std::string& key);
// True when a key is stored for the engine; false otherwise and on any failure.
OrderedJson has_stt_key(const std::string& engine);
// Deletes the engine's key (a missing one counts as deleted); "Unknown provider" or the keyring's text.
Result<OrderedJson> clear_stt_key(const std::string& engine);

}  // namespace parlavine::dictation
