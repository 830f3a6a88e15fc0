#include "summaries/keys.h"

#include "base/unicode.h"
#include "core/credentials.h"
#include "summaries/byok.h"

namespace parlavine::summaries {

Result<void> store_key(ByokProvider provider, std::string_view key) {
  std::string_view trimmed = unicode::trim(key);
  if (trimmed.empty()) return make_error("Paste an API key first");
  auto entry = credential_entry(provider_info(provider).target);
  if (!entry) return make_error("Couldn't open the system keyring: " + entry.error().text);
  auto written = write_secret_text(entry.value(), trimmed);
  if (!written) return make_error("Couldn't save the API key to the system keyring: " + written.error().text);
  return {};
}

Result<void> clear_key(ByokProvider provider) {
  auto entry = credential_entry(provider_info(provider).target);
  if (!entry) return make_error("Couldn't open the system keyring: " + entry.error().text);
  auto removed = remove_secret(entry.value());
  if (!removed && !removed.error().absent()) return make_error("Couldn't remove the API key: " + removed.error().text);
  return {};
}

Result<void> set_byok_key(ByokProvider provider, std::string_view key) { return store_key(provider, key); }

bool has_byok_key(ByokProvider provider) {
  auto key = read_byok_key(provider);
  return key.ok() && key.value().has_value();
}

Result<void> clear_byok_key(ByokProvider provider) { return clear_key(provider); }

Result<std::string> test_byok_connection(ByokProvider provider, std::string_view model, std::string_view base_url) {
  ByokConfig config = byok_config(provider, model, base_url);
  PV_TRY(auto key, read_byok_key(provider));
  PV_TRY(std::string reply, byok_chat(config, key, "Reply with the single word OK.", 16, 60));
  return "Connected to " + provider_label(config) + " (" + config.model + ") \xE2\x80\x94 replied \xE2\x80\x9C" +
         unicode::slice_code_points(reply, 0, 40) + "\xE2\x80\x9D";
}

}  // namespace parlavine::summaries
