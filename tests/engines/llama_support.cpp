#include "engines/llama_support.h"

#include <cstdio>
#include <stdexcept>

namespace parlavine::engines_test {

static void quiet_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR) fputs(text, stderr);
}

llama_model_ptr load_llama_model(const std::filesystem::path& path) {
  static const bool ready = [] {
    llama_log_set(quiet_log, nullptr);
    llama_backend_init();
    return true;
  }();
  (void)ready;
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 0;
  return llama_model_ptr(llama_model_load_from_file(path.c_str(), params));
}

std::string apply_chat_template(const char* tmpl, const std::vector<std::pair<std::string, std::string>>& messages) {
  std::vector<llama_chat_message> chat;
  for (const auto& [role, content] : messages) chat.push_back({role.c_str(), content.c_str()});
  std::string out(256, '\0');
  int32_t n = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, out.data(), static_cast<int32_t>(out.size()));
  if (n > static_cast<int32_t>(out.size())) {  // too small: the call reports the size it needs
    out.resize(n);
    n = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, out.data(), static_cast<int32_t>(out.size()));
  }
  if (n < 0) return {};
  out.resize(n);
  return out;
}

std::string generate(const llama_model* model, const std::string& prompt, uint32_t seed, int max_tokens) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const int32_t need = -llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), nullptr, 0, true, true);
  std::vector<llama_token> tokens(need);
  if (llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(), need, true, true) != need)
    throw std::runtime_error("tokenize failed");

  llama_context_params cparams = llama_context_default_params();
  cparams.n_ctx = static_cast<uint32_t>(tokens.size() + max_tokens + 16);
  cparams.n_batch = cparams.n_ctx;
  cparams.n_threads = 2;
  cparams.n_threads_batch = 2;
  llama_context_ptr ctx(llama_init_from_model(const_cast<llama_model*>(model), cparams));
  if (!ctx) throw std::runtime_error("cannot create a context");

  llama_sampler_ptr sampler(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_top_k(40));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_temp(0.8f));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_dist(seed));

  std::string text;
  llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
  llama_token next = 0;
  for (int i = 0; i < max_tokens; ++i) {
    if (llama_decode(ctx.get(), batch) != 0) throw std::runtime_error("decode failed");
    next = llama_sampler_sample(sampler.get(), ctx.get(), -1);
    if (llama_vocab_is_eog(vocab, next)) break;
    char piece[256];
    const int32_t n = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, true);
    if (n > 0) text.append(piece, n);
    batch = llama_batch_get_one(&next, 1);
  }
  return text;
}

}  // namespace parlavine::engines_test
