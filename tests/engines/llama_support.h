// libllama for the engine smoke tests: load a GGUF, apply a chat template, sample seeded text.
// Test code only; one call at a time.
#pragma once

#include <llama-cpp.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace parlavine::engines_test {

// The model on the CPU, or null when libllama cannot load it. Quietens libllama's log on first use.
llama_model_ptr load_llama_model(const std::filesystem::path& path);

// The prompt text for (role, content) messages with the assistant turn opened; tmpl is a Jinja template
// from the model or a built-in name ("chatml", "gemma"). Empty when the template is unknown.
std::string apply_chat_template(const char* tmpl, const std::vector<std::pair<std::string, std::string>>& messages);

// Up to max_tokens tokens sampled after prompt with a fresh context (top-k 40, temperature 0.8, seeded
// distribution), stopping at an end-of-generation token. Pieces include special tokens' text.
std::string generate(const llama_model* model, const std::string& prompt, uint32_t seed, int max_tokens);

}  // namespace parlavine::engines_test
