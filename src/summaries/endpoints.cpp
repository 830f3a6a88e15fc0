#include "summaries/endpoints.h"

#include <mutex>

namespace parlavine::summaries {
namespace {

std::mutex g_mu;
Endpoints* g_current = nullptr;

}  // namespace

Endpoints default_endpoints() {
  return Endpoints{"https://api.anthropic.com",  "https://api.openai.com", "https://generativelanguage.googleapis.com",
                   "https://api.deepseek.com",   "https://api.mistral.ai", "https://dashscope-intl.aliyuncs.com",
                   "https://api.z.ai"};
}

Endpoints endpoints() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_current ? *g_current : default_endpoints();
}

void set_endpoints(Endpoints e) {
  std::lock_guard<std::mutex> l(g_mu);
  delete g_current;
  g_current = new Endpoints(std::move(e));
}

}  // namespace parlavine::summaries
