// Where the dictation's cloud speech-to-text engines are reached: the API bases of OpenAI, Groq and Mistral
// and the CA file for their certificates. Defaults are build settings (CMake cache variables
// PARLAVINE_STT_*); the program started with --automation takes overrides from the environment
// (automation_overrides), so that its tests can point it at local stand-ins.
//
// Threads: any thread; set_stt_endpoints() before the work that should see it.
#pragma once

#include <string>

namespace parlavine::dictation {

struct SttEndpoints {
  std::string openai;   // + /v1/audio/transcriptions
  std::string groq;     // + /openai/v1/audio/transcriptions
  std::string mistral;  // + /v1/audio/transcriptions
  std::string ca_file;  // empty: the system's CA store
};

// The build's defaults.
SttEndpoints default_stt_endpoints();
// The addresses in use (the defaults unless set).
SttEndpoints stt_endpoints();
void set_stt_endpoints(SttEndpoints endpoints);

// `base` with each of PARLAVINE_TEST_STT_OPENAI, _GROQ, _MISTRAL and _CA that is set and not empty in place
// of its field. Only for a program started with --automation.
SttEndpoints automation_overrides(SttEndpoints base);

}  // namespace parlavine::dictation
