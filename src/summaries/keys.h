// The provider-key commands: store, say whether one is stored, remove, and test a provider with the stored
// key. Plain functions: the command dispatcher reads the arguments and runs these on the blocking pool.
// Keys are never written to the settings, an answer, an event or a log line.
//
// Threads: any thread but the UI thread (the keyring and the provider calls block).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "core/settings.h"

namespace parlavine::summaries {

// Trims White_Space, then stores. "Paste an API key first" for nothing left (the old key stays);
// "Couldn't open the system keyring: {e}", "Couldn't save the API key to the system keyring: {e}".
Result<void> store_key(ByokProvider provider, std::string_view key);
// Removes the key; none stored counts as done. "Couldn't remove the API key: {e}".
Result<void> clear_key(ByokProvider provider);

// Commands.
Result<void> set_byok_key(ByokProvider provider, std::string_view key);
// True when a key (even an empty one) is stored; false for none and for any keyring failure.
bool has_byok_key(ByokProvider provider);
Result<void> clear_byok_key(ByokProvider provider);
// "Connected to {label} ({model}) — replied “{first 40 characters}”", or byok_chat's / the keyring's text.
Result<std::string> test_byok_connection(ByokProvider provider, std::string_view model, std::string_view base_url);

}  // namespace parlavine::summaries
