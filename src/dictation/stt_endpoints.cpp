#include "dictation/stt_endpoints.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace parlavine::dictation {
namespace {

std::mutex g_mu;
std::optional<SttEndpoints> g_current;

void override_from(const char* name, std::string& field) {
  const char* value = std::getenv(name);
  if (value && *value) field = value;
}

}  // namespace

SttEndpoints default_stt_endpoints() {
  return SttEndpoints{PARLAVINE_STT_OPENAI_URL, PARLAVINE_STT_GROQ_URL, PARLAVINE_STT_MISTRAL_URL, ""};
}

SttEndpoints stt_endpoints() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_current ? *g_current : default_stt_endpoints();
}

void set_stt_endpoints(SttEndpoints endpoints) {
  std::lock_guard<std::mutex> l(g_mu);
  g_current = std::move(endpoints);
}

SttEndpoints automation_overrides(SttEndpoints base) {
  override_from("PARLAVINE_TEST_STT_OPENAI", base.openai);
  override_from("PARLAVINE_TEST_STT_GROQ", base.groq);
  override_from("PARLAVINE_TEST_STT_MISTRAL", base.mistral);
  override_from("PARLAVINE_TEST_STT_CA", base.ca_file);
  return base;
}

}  // namespace parlavine::dictation
