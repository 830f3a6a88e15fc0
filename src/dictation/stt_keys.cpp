#include "dictation/stt_keys.h"

#include <optional>

#include "base/unicode.h"
#include "core/credentials.h"
#include "summaries/byok.h"
#include "summaries/keys.h"

namespace parlavine::dictation {

namespace {

constexpr const char* kUnknownProvider = "Unknown provider";

std::string trim(const std::string& text) {
  std::u32string cps = unicode::decode_utf8(text);
  std::size_t begin = 0, end = cps.size();
  while (begin < end && unicode::is_white_space(cps[begin])) ++begin;
  while (end > begin && unicode::is_white_space(cps[end - 1])) --end;
  return unicode::encode_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

constexpr const char* kGroqTarget = "stt-groq";

// The language-model provider whose key an engine shares; none for groq and unknown engines.
std::optional<ByokProvider> provider_of(const std::string& engine) {
  if (engine == "openai") return ByokProvider::openai;
  if (engine == "mistral") return ByokProvider::mistral;
  return std::nullopt;
}

std::string open_failure(const CredentialError& e) { return "Couldn't open the credential store: " + e.text; }


}  // namespace

Result<OrderedJson> set_stt_key(const std::string& engine, const std::string& key) {
  const std::string trimmed = trim(key);
  if (trimmed.empty()) return make_error("Paste the API key first.");
  if (auto provider = provider_of(engine)) {
    PV_TRY_VOID(summaries::store_key(*provider, trimmed));
    return OrderedJson(nullptr);
  }
  if (engine != "groq") return make_error(kUnknownProvider);
  auto entry = credential_entry(kGroqTarget);
  if (!entry.ok()) return make_error(open_failure(entry.error()));
  auto written = write_secret_text(entry.value(), trimmed);
  if (!written.ok()) return make_error(written.error().text);
  return OrderedJson(nullptr);
}

Result<std::optional<std::string>> read_stt_key(const std::string& engine) {
  if (auto provider = provider_of(engine)) return summaries::read_byok_key(*provider);
  if (engine != "groq") return std::optional<std::string>();
  auto entry = credential_entry(kGroqTarget);
  if (!entry.ok()) return make_error(entry.error().text);
  auto key = read_secret_text(entry.value());
  if (key.ok()) return std::optional<std::string>(std::move(key).value());
  if (key.error().absent()) return std::optional<std::string>();
  return make_error(key.error().text);
}

OrderedJson has_stt_key(const std::string& engine) {
  auto key = read_stt_key(engine);
  return key.ok() && key.value().has_value();
}

Result<OrderedJson> clear_stt_key(const std::string& engine) {
  if (auto provider = provider_of(engine)) {
    PV_TRY_VOID(summaries::clear_key(*provider));
    return OrderedJson(nullptr);
  }
  if (engine != "groq") return make_error(kUnknownProvider);
  auto entry = credential_entry(kGroqTarget);
  if (!entry.ok()) return make_error(open_failure(entry.error()));
  auto removed = remove_secret(entry.value());
  if (!removed.ok() && !removed.error().absent()) return make_error(removed.error().text);
  return OrderedJson(nullptr);
}

}  // namespace parlavine::dictation
