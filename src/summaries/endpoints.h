// The language-model providers' API bases in one place. Defaults are build settings (CMake cache variables); tests point them at local
// servers with set_endpoints().
//
// Threads: any thread; set_endpoints() before the work that should see it.
#pragma once

#include <string>
#include <string_view>

namespace parlavine::summaries {

struct Endpoints {
  std::string anthropic;     // + /v1/messages
  std::string openai;        // + /v1
  std::string gemini;        // + /v1beta
  std::string deepseek;      // no path
  std::string mistral;       // + /v1
  std::string qwen;          // + /compatible-mode/v1
  std::string glm;           // + /api/paas/v4
};

// The build's defaults.
Endpoints default_endpoints();
// The addresses in use (the defaults unless set).
Endpoints endpoints();
void set_endpoints(Endpoints endpoints);

}  // namespace parlavine::summaries
