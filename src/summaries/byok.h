// The user's own language-model providers ("bring your own key"): the fixed facts of each provider, the
// effective configuration of one request, the provider's label in messages, the stored key, and the chat
// request itself (byok_chat). Keys live only in the system keyring, one entry per provider.
//
// Threads: any thread, concurrently; nothing is shared but the keyring. Never on the UI thread (keyring and
// network calls block).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/settings.h"
#include "nlohmann/json.hpp"

namespace parlavine::summaries {

enum class RequestForm { anthropic, gemini, openai_style };

struct ProviderInfo {
  std::string_view label;          // "Anthropic", ...; openai_compatible: see provider_label
  std::string_view default_model;  // empty for openai_compatible
  std::string_view target;         // keyring target, "byok-" + wire name with "-" for "_"
  RequestForm form;
};

const ProviderInfo& provider_info(ByokProvider provider);

struct ByokConfig {
  std::string model;     // trimmed; the provider's default when empty (none for openai_compatible)
  std::string base_url;  // trimmed; used only by openai_compatible
  ByokProvider provider = ByokProvider::anthropic;
};

ByokConfig byok_config(ByokProvider provider, std::string_view model, std::string_view base_url);
// The fixed label, or for openai_compatible the host of the base URL ("your custom endpoint" without one).
std::string provider_label(const ByokConfig& config);

// The stored key exactly as stored; none when nothing is stored. Errors: "Couldn't open the system
// keyring: {e}" or "Couldn't read the API key from the system keyring: {e}".
Result<std::optional<std::string>> read_byok_key(ByokProvider provider);

// One chat exchange: `prompt` as one user message; the answer cleaned by clean_model_output and never
// empty, or a sentence naming the provider. Plain http only to this computer or the local network; no
// redirects. Blocks for at most about `timeout_s`.
Result<std::string> byok_chat(const ByokConfig& config, const std::optional<std::string>& key,
                              std::string_view prompt, std::uint32_t max_tokens, std::uint64_t timeout_s);

// The answer found in a successful reply, cleaned; "{label} returned an empty response" when none.
Result<std::string> extract_reply_text(const ByokConfig& config, const nlohmann::json& reply);

}  // namespace parlavine::summaries
