// The local language model (llama.cpp): one model use at a time in the process, opened as
// acquire_backend -> load_local_model -> create_local_context, then count_tokens / generate_local calls,
// then closed in reverse order (the objects' destructors). A second acquire_backend while a use is open
// fails at once with "BackendAlreadyInitialized"; acquire_backend_waiting waits a bounded time instead.
//
// Threads: all calls of one model use run on the thread that opened it; a LocalContext is never shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct llama_model;
struct llama_context;

namespace parlavine::summaries {

inline constexpr const char* kBackendInUseText = "BackendAlreadyInitialized";
inline constexpr std::uint32_t kMaxAnswerTokens = 2048;

// The initialised llama.cpp back end; at most one exists. Destruction frees it and the in-use flag.
class LocalBackend {
 public:
  LocalBackend(LocalBackend&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}
  LocalBackend& operator=(LocalBackend&&) = delete;
  ~LocalBackend();

 private:
  friend Result<LocalBackend> acquire_backend();
  LocalBackend() : owned_(true) {}
  bool owned_;
};

struct ModelDeleter {
  void operator()(llama_model* m) const;
};
struct ContextDeleter {
  void operator()(llama_context* c) const;
};

class LocalModel {
 public:
  explicit LocalModel(llama_model* m) : model_(m) {}
  llama_model* get() const { return model_.get(); }

 private:
  std::unique_ptr<llama_model, ModelDeleter> model_;
};

class LocalContext {
 public:
  LocalContext(llama_context* c, const LocalModel& model) : ctx_(c), model_(model.get()) {}
  llama_context* get() const { return ctx_.get(); }
  llama_model* model() const { return model_; }

 private:
  std::unique_ptr<llama_context, ContextDeleter> ctx_;
  llama_model* model_;
};

// Context parameters set over llama_context_default_params(); absent cache types keep the default.
struct ContextSettings {
  std::uint32_t n_ctx = 0;
  std::uint32_t n_batch = 0;
  std::int32_t n_threads = 1;
  std::int32_t n_threads_batch = 1;
  std::optional<int> type_k;  // ggml_type
  std::optional<int> type_v;
};

// Summaries: 16384 tokens, batches of 2048, Q8_0 caches. Dictation rewrite: 4096 tokens, default caches.
ContextSettings summary_context_settings(std::int32_t threads);
ContextSettings rewrite_context_settings(std::int32_t threads);

Result<LocalBackend> acquire_backend();
// acquire_backend, retried for up to `max_wait` while another use holds the back end.
Result<LocalBackend> acquire_backend_waiting(std::chrono::milliseconds max_wait);
// "null result from llama cpp" when the file can't be loaded as a model.
Result<LocalModel> load_local_model(const LocalBackend& backend, const std::filesystem::path& path);
// "null reference from llama.cpp" when no context can be made.
Result<LocalContext> create_local_context(const LocalModel& model, const ContextSettings& settings);

// Tokens of `text` without a beginning-of-text token; special-token spellings count as one.
Result<std::size_t> count_tokens(const LocalModel& model, std::string_view text);
// The model's answer to `prompt` as one user message, through the model's chat template, at most 2048
// tokens, sampled with temperature 0.3, top-p 0.9 and seed 1234; cleaned by clean_model_output. Starts
// from an empty context memory each call. Fails with "Prompt too long for the summarization model (N
// tokens)" when N + 2048 exceeds the context.
// `stats`, when given, receives the token counts and times; `fallback_template` (a llama.cpp template or
// built-in name such as "chatml") is used when the model has none. Both are for benchmarks: the product
// passes neither, so a model without a chat template is refused.
struct GenerationStats {
  std::size_t prompt_tokens = 0;
  double prompt_ms = 0;
  std::size_t generated_tokens = 0;
  double generate_ms = 0;
};
Result<std::string> generate_local(const LocalContext& context, std::string_view prompt,
                                   GenerationStats* stats = nullptr, const char* fallback_template = nullptr);

}  // namespace parlavine::summaries
