#include "dictation/stt_endpoints.h"

#include "base/settable.h"

namespace parlavine::dictation {
namespace {

Settable<SttEndpoints> g_endpoints(default_stt_endpoints);

}  // namespace

SttEndpoints default_stt_endpoints() {
  return SttEndpoints{PARLAVINE_STT_OPENAI_URL, PARLAVINE_STT_GROQ_URL, PARLAVINE_STT_MISTRAL_URL, ""};
}

SttEndpoints stt_endpoints() { return g_endpoints.get(); }

void set_stt_endpoints(SttEndpoints endpoints) { g_endpoints.set(std::move(endpoints)); }

SttEndpoints automation_overrides(SttEndpoints base) {
  override_from_env("PARLAVINE_TEST_STT_OPENAI", base.openai);
  override_from_env("PARLAVINE_TEST_STT_GROQ", base.groq);
  override_from_env("PARLAVINE_TEST_STT_MISTRAL", base.mistral);
  override_from_env("PARLAVINE_TEST_STT_CA", base.ca_file);
  return base;
}

}  // namespace parlavine::dictation
