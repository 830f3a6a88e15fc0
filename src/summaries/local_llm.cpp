#include "summaries/local_llm.h"

#include <llama.h>

#include <atomic>
#include <cctype>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/unicode.h"
#include "summaries/model_output.h"
#include "summaries/sampler.h"

namespace parlavine::summaries {
namespace {

std::atomic<bool> g_backend_in_use{false};

void quiet_log(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) log_line("[llama] " + line);
}

Result<void> check_no_nul(std::string_view text) {
  if (auto pos = text.find('\0'); pos != std::string_view::npos)
    return make_error("nul byte found in provided data at position: " + std::to_string(pos));
  return {};
}

Result<std::vector<llama_token>> tokenize(const llama_vocab* vocab, std::string_view text, std::size_t first_size,
                                          bool add_special) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return make_error("the text is too long to count");
  std::vector<llama_token> tokens(std::max<std::size_t>(first_size, 8));
  int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                             static_cast<int32_t>(tokens.size()), add_special, true);
  if (n < 0) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                       static_cast<int32_t>(tokens.size()), add_special, true);
    if (n < 0) return make_error("Insufficient Space of " + std::to_string(-n));
  }
  tokens.resize(static_cast<std::size_t>(n));
  return tokens;
}

std::string decode_error_text(int32_t code) {
  if (code == 1) return "Decode Error 1: NoKvCacheSlot";
  if (code == -1) return "Decode Error -1: n_tokens == 0";
  return "Decode Error " + std::to_string(code) + ": unknown";
}

// WHATWG UTF-8 decoder fed piece by piece; the end of input is never signalled.
class Utf8Stream {
 public:
  void feed(std::string_view bytes, std::string& out) {
    for (unsigned char b : bytes) byte(b, out);
  }

 private:
  void emit(char32_t cp, std::string& out) {
    if (first_ && cp == 0xFEFF) {  // BOM sniffing at the very start
      first_ = false;
      return;
    }
    first_ = false;
    out += unicode::encode_utf8(cp);
  }

  void byte(unsigned char b, std::string& out) {
    if (needed_ == 0) {
      if (b <= 0x7F) {
        emit(b, out);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
        cp_ = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower_ = 0xA0;
        if (b == 0xED) upper_ = 0x9F;
        needed_ = 2;
        cp_ = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_ = 0x90;
        if (b == 0xF4) upper_ = 0x8F;
        needed_ = 3;
        cp_ = b & 0x07;
      } else {
        emit(0xFFFD, out);
      }
      return;
    }
    if (b < lower_ || b > upper_) {
      reset();
      emit(0xFFFD, out);
      byte(b, out);  // the byte is processed again from the start
      return;
    }
    lower_ = 0x80;
    upper_ = 0xBF;
    cp_ = (cp_ << 6) | (b & 0x3F);
    if (++seen_ == needed_) {
      char32_t cp = cp_;
      reset();
      emit(cp, out);
    }
  }

  void reset() {
    needed_ = seen_ = 0;
    cp_ = 0;
    lower_ = 0x80;
    upper_ = 0xBF;
  }

  int needed_ = 0, seen_ = 0;
  char32_t cp_ = 0;
  unsigned char lower_ = 0x80, upper_ = 0xBF;
  bool first_ = true;
};

struct BatchGuard {
  llama_batch batch;
  ~BatchGuard() { llama_batch_free(batch); }
};

void batch_add(llama_batch& batch, llama_token token, llama_pos pos, bool logits) {
  int i = batch.n_tokens++;
  batch.token[i] = token;
  batch.pos[i] = pos;
  batch.n_seq_id[i] = 1;
  batch.seq_id[i][0] = 0;
  batch.logits[i] = logits;
}

}  // namespace

void ModelDeleter::operator()(llama_model* m) const { llama_model_free(m); }
void ContextDeleter::operator()(llama_context* c) const { llama_free(c); }

LocalBackend::~LocalBackend() {
  if (!owned_) return;
  llama_backend_free();
  g_backend_in_use.store(false);
}

ContextSettings summary_context_settings(std::int32_t threads) {
  return {16384, 2048, threads, threads, GGML_TYPE_Q8_0, GGML_TYPE_Q8_0};
}
ContextSettings rewrite_context_settings(std::int32_t threads) {
  return {4096, 2048, threads, threads, std::nullopt, std::nullopt};
}

Result<LocalBackend> acquire_backend() {
  bool expected = false;
  if (!g_backend_in_use.compare_exchange_strong(expected, true)) return make_error(kBackendInUseText);
  llama_log_set(quiet_log, nullptr);
  llama_backend_init();
  return LocalBackend();
}

Result<LocalBackend> acquire_backend_waiting(std::chrono::milliseconds max_wait) {
  auto deadline = std::chrono::steady_clock::now() + max_wait;
  for (;;) {
    auto b = acquire_backend();
    if (b.ok() || std::chrono::steady_clock::now() >= deadline) return b;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<LocalModel> load_local_model(const LocalBackend&, const std::filesystem::path& path) {
  std::string p = path.string();
  if (p.find('\0') != std::string::npos) return make_error("the model path \"" + p + "\" holds a nul byte");
  if (!unicode::is_valid_utf8(p)) return make_error("the model path \"" + unicode::sanitize_utf8(p) + "\" is not valid Unicode");
  llama_model* m = llama_model_load_from_file(p.c_str(), llama_model_default_params());
  if (m == nullptr) return make_error("null result from llama cpp");
  return LocalModel(m);
}

Result<LocalContext> create_local_context(const LocalModel& model, const ContextSettings& s) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = s.n_ctx;
  params.n_batch = s.n_batch;
  params.n_threads = s.n_threads;
  params.n_threads_batch = s.n_threads_batch;
  if (s.type_k) params.type_k = static_cast<ggml_type>(*s.type_k);
  if (s.type_v) params.type_v = static_cast<ggml_type>(*s.type_v);
  llama_context* c = llama_init_from_model(model.get(), params);
  if (c == nullptr) return make_error("null reference from llama.cpp");
  return LocalContext(c, model);
}

Result<std::size_t> count_tokens(const LocalModel& model, std::string_view text) {
  PV_TRY_VOID(check_no_nul(text));
  PV_TRY(auto tokens, tokenize(llama_model_get_vocab(model.get()), text, text.size() / 2, false));
  return tokens.size();
}

Result<std::string> generate_local(const LocalContext& context, std::string_view prompt, GenerationStats* stats,
                                   const char* fallback_template) {
  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  llama_context* ctx = context.get();
  const llama_vocab* vocab = llama_model_get_vocab(context.model());
  PV_TRY_VOID(check_no_nul(prompt));
  llama_memory_clear(llama_get_memory(ctx), true);

  const char* tmpl = llama_model_chat_template(context.model(), nullptr);
  if (tmpl == nullptr) tmpl = fallback_template;
  if (tmpl == nullptr) return make_error("chat template not found - returned null pointer");
  std::string content(prompt);
  llama_chat_message message{"user", content.c_str()};
  std::vector<char> buf(2 * (content.size() + 4));
  int32_t n = llama_chat_apply_template(tmpl, &message, 1, true, buf.data(), static_cast<int32_t>(buf.size()));
  if (n > static_cast<int32_t>(buf.size())) {
    buf.resize(static_cast<std::size_t>(n));
    n = llama_chat_apply_template(tmpl, &message, 1, true, buf.data(), static_cast<int32_t>(buf.size()));
  }
  if (n < 0) return make_error("ffi error " + std::to_string(n));
  std::string formatted(buf.data(), static_cast<std::size_t>(n));
  if (!unicode::is_valid_utf8(formatted)) return make_error("the formatted prompt is not valid UTF-8");

  PV_TRY(auto tokens, tokenize(vocab, formatted, formatted.size() / 2 + 1, true));
  const std::size_t n_prompt = tokens.size();
  if (n_prompt + kMaxAnswerTokens > llama_n_ctx(ctx))
    return make_error("Prompt too long for the summarization model (" + std::to_string(n_prompt) + " tokens)");
  if (n_prompt == 0) return make_error(decode_error_text(-1));

  const int32_t batch_size = llama_n_batch(ctx) == 0 ? 1 : static_cast<int32_t>(llama_n_batch(ctx));
  BatchGuard guard{llama_batch_init(batch_size, 0, 1)};
  llama_batch& batch = guard.batch;
  auto prompt_start = Clock::now();
  for (std::size_t start = 0; start < n_prompt; start += static_cast<std::size_t>(batch_size)) {
    batch.n_tokens = 0;
    std::size_t end = std::min(n_prompt, start + static_cast<std::size_t>(batch_size));
    for (std::size_t i = start; i < end; ++i)
      batch_add(batch, tokens[i], static_cast<llama_pos>(i), i + 1 == n_prompt);
    if (int32_t rc = llama_decode(ctx, batch); rc != 0) return make_error(decode_error_text(rc));
  }

  if (stats) {
    stats->prompt_tokens = n_prompt;
    stats->prompt_ms = ms_since(prompt_start);
  }
  auto gen_start = Clock::now();
  std::size_t generated = 0;
  // llama.cpp's chain temp(0.3) -> top_p(0.9, min_keep 1) -> dist(1234), new for each call.
  TokenSampler sampler(static_cast<std::size_t>(llama_vocab_n_tokens(vocab)), 0.3f, 0.9f, 1234);

  std::string answer;
  Utf8Stream decoder;
  llama_pos pos = static_cast<llama_pos>(n_prompt);
  for (std::uint32_t count = 0; count < kMaxAnswerTokens; ++count) {
    const float* logits = llama_get_logits_ith(ctx, batch.n_tokens - 1);
    if (logits == nullptr) return make_error("no logits for the last token");
    llama_token token = sampler.sample(logits);
    if (llama_vocab_is_eog(vocab, token)) break;
    char small[8];
    int32_t len = llama_token_to_piece(vocab, token, small, sizeof small, 0, false);
    if (len < 0) {
      std::vector<char> big(static_cast<std::size_t>(-len));
      int32_t again = llama_token_to_piece(vocab, token, big.data(), static_cast<int32_t>(big.size()), 0, false);
      if (again < 0) return make_error("Insufficient Buffer Space " + std::to_string(-again));
      decoder.feed(std::string_view(big.data(), static_cast<std::size_t>(again)), answer);
    } else {
      // A token without text (a control token) adds nothing; it no longer ends the answer.
      decoder.feed(std::string_view(small, static_cast<std::size_t>(len)), answer);
    }
    batch.n_tokens = 0;
    batch_add(batch, token, pos, true);
    if (int32_t rc = llama_decode(ctx, batch); rc != 0) return make_error(decode_error_text(rc));
    ++pos;
    ++generated;
  }
  if (stats) {
    stats->generated_tokens = generated;
    stats->generate_ms = ms_since(gen_start);
  }
  return clean_model_output(answer);
}

}  // namespace parlavine::summaries
