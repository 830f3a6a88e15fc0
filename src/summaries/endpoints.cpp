#include "summaries/endpoints.h"

#include "base/settable.h"

namespace parlavine::summaries {
namespace {

Settable<Endpoints> g_endpoints(default_endpoints);

}  // namespace

Endpoints default_endpoints() {
  return Endpoints{"https://api.anthropic.com",  "https://api.openai.com", "https://generativelanguage.googleapis.com",
                   "https://api.deepseek.com",   "https://api.mistral.ai", "https://dashscope-intl.aliyuncs.com",
                   "https://api.z.ai"};
}

Endpoints endpoints() { return g_endpoints.get(); }

void set_endpoints(Endpoints e) { g_endpoints.set(std::move(e)); }

}  // namespace parlavine::summaries
