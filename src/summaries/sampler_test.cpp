#include "summaries/sampler.h"

#include <gtest/gtest.h>
#include <llama.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace parlavine::summaries {
namespace {

constexpr std::size_t kQwenVocab = 151936;

// llama.cpp's own chain over the same logits, as llama_sampler_sample runs it.
class ReferenceChain {
 public:
  explicit ReferenceChain(std::uint32_t seed, float top_p = 0.9f)
      : chain_(llama_sampler_chain_init(llama_sampler_chain_default_params())) {
    llama_sampler_chain_add(chain_, llama_sampler_init_temp(0.3f));
    llama_sampler_chain_add(chain_, llama_sampler_init_top_p(top_p, 1));
    llama_sampler_chain_add(chain_, llama_sampler_init_dist(seed));
  }
  ~ReferenceChain() { llama_sampler_free(chain_); }
  ReferenceChain(const ReferenceChain&) = delete;
  ReferenceChain& operator=(const ReferenceChain&) = delete;

  std::int32_t sample(const std::vector<float>& logits, std::size_t* kept) {
    cur_.resize(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i) cur_[i] = {static_cast<llama_token>(i), logits[i], 0.0f};
    llama_token_data_array array{cur_.data(), cur_.size(), -1, false};
    llama_sampler_apply(chain_, &array);
    llama_token token = array.data[array.selected].id;
    llama_sampler_accept(chain_, token);
    *kept = array.size;
    return token;
  }

 private:
  llama_sampler* chain_;
  std::vector<llama_token_data> cur_;
};

// Logits from `draw`, made pairwise distinct where ties would land (see the sampler's header on ties).
std::vector<float> distinct_logits(std::size_t n, const std::function<float()>& draw) {
  std::vector<float> logits(n);
  for (auto& l : logits) l = draw();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return logits[a] < logits[b]; });
  for (std::size_t k = 1; k < n; ++k)
    if (logits[order[k]] <= logits[order[k - 1]]) logits[order[k]] = std::nextafter(logits[order[k - 1]], INFINITY);
  return logits;
}

struct Shape {
  const char* name;
  std::size_t vocab;
  int steps;
  std::function<std::vector<float>(std::mt19937&)> logits;
};

// Over a few hundred steps of the same logits, our sampler and llama.cpp's chain pick the same tokens, for
// peaked rows like a model's at temperature 0.3 (top-p keeps a handful), rows whose top-p set grows past a
// few hundred, flat rows (top-p keeps most of the vocabulary) and a vocabulary small enough that llama.cpp
// sorts it in place.
TEST(TokenSampler, PicksTheTokensOfLlamaCppsChain) {
  const Shape shapes[] = {
      {"peaked", kQwenVocab, 300,
       [](std::mt19937& g) {
         std::normal_distribution<float> spread(0.0f, std::uniform_real_distribution<float>(2.0f, 5.0f)(g));
         std::vector<float> l = distinct_logits(kQwenVocab, [&] { return spread(g); });
         // Unused rows of a real vocabulary share one low logit: ties far below the top-p set.
         std::fill(l.begin() + 140000, l.begin() + 145000, -12.0f);
         return l;
       }},
      {"broad", kQwenVocab, 100,
       [](std::mt19937& g) {
         std::normal_distribution<float> spread(0.0f, 1.0f);
         return distinct_logits(kQwenVocab, [&] { return spread(g); });
       }},
      {"flat", kQwenVocab, 20,
       [](std::mt19937& g) {
         std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
         return distinct_logits(kQwenVocab, [&] { return spread(g); });
       }},
      {"small vocabulary", 1000, 300,
       [](std::mt19937& g) {
         std::normal_distribution<float> spread(0.0f, 1.5f);
         return distinct_logits(1000, [&] { return spread(g); });
       }},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::mt19937 g(42);
    ReferenceChain reference(1234);
    TokenSampler ours(shape.vocab, 0.3f, 0.9f, 1234);
    std::size_t smallest = SIZE_MAX, largest = 0, differing = 0;
    for (int step = 0; step < shape.steps; ++step) {
      const std::vector<float> logits = shape.logits(g);
      std::size_t kept = 0;
      const std::int32_t expected = reference.sample(logits, &kept);
      smallest = std::min(smallest, kept);
      largest = std::max(largest, kept);
      const std::int32_t got = ours.sample(logits.data());
      if (got != expected && ++differing <= 5) ADD_FAILURE() << "step " << step << ": " << got << " != " << expected;
    }
    EXPECT_EQ(differing, 0u);
    std::printf("%s: top-p kept %zu to %zu tokens\n", shape.name, smallest, largest);
  }
}

// The same tokens as a chain seeded alike also over rows where one token takes all the mass, and the
// random sequence advances once per token whatever the row.
TEST(TokenSampler, OneDrawPerToken) {
  std::mt19937 g(7);
  std::normal_distribution<float> spread(0.0f, 3.0f);
  ReferenceChain reference(99);
  TokenSampler ours(kQwenVocab, 0.3f, 0.9f, 99);
  for (int step = 0; step < 60; ++step) {
    std::vector<float> logits = distinct_logits(kQwenVocab, [&] { return spread(g); });
    if (step % 3 == 0) logits[static_cast<std::size_t>(step) * 997 % kQwenVocab] = 60.0f;  // certain
    std::size_t kept = 0;
    EXPECT_EQ(ours.sample(logits.data()), reference.sample(logits, &kept)) << "step " << step;
  }
}

// Tokens too small to change the float sum where they come in token order can still belong to the top-p set,
// ranked above tokens that came early, while the sum was small, and were gathered. Here 2 million early
// tokens (weights 0.85 to 0.90 of 2^-23, the leading weight being 1) come first, then two leading tokens that
// lift the sum past 2, then half a million tokens of weights 0.93 to 0.98 of 2^-23, below half the sum's
// spacing, which the first gathering skips; with top-p 0.99 the set ends among the early tokens, after every
// skipped one. The sampler must gather again and pick llama.cpp's tokens; some draws land in the tail.
TEST(TokenSampler, TopPSetReachingTokensTheFirstGatheringSkipped) {
  constexpr std::size_t kEarly = std::size_t{1} << 21, kLate = std::size_t{1} << 19;
  constexpr std::size_t kVocab = kEarly + 2 + kLate;
  const float t = 0.3f;
  const float lead = t * std::log(1.0f / (0.98f * std::ldexp(1.0f, -23)));  // the late tokens' top: 0
  auto band = [&](float from, float to) { return std::pair{t * std::log(from / 0.98f), t * std::log(to / 0.98f)}; };
  const auto [early_low, early_high] = band(0.85f, 0.90f);
  const auto [late_low, late_high] = band(0.93f, 0.98f);
  std::mt19937 g(5);
  ReferenceChain reference(11, 0.99f);
  TokenSampler ours(kVocab, t, 0.99f, 11);
  std::vector<float> logits(kVocab);
  std::size_t smallest = SIZE_MAX, largest = 0;
  int tail_picks = 0;
  const int steps = 8;
  for (int step = 0; step < steps; ++step) {
    for (std::size_t k = 0; k < kEarly; ++k) logits[k] = early_low + (early_high - early_low) * k / kEarly;
    logits[kEarly] = lead;
    logits[kEarly + 1] = std::nextafter(lead, 0.0f);
    for (std::size_t k = 0; k < kLate; ++k) logits[kEarly + 2 + k] = late_low + (late_high - late_low) * k / kLate;
    std::shuffle(logits.begin(), logits.begin() + kEarly, g);
    std::shuffle(logits.begin() + kEarly + 2, logits.end(), g);
    std::size_t kept = 0;
    const std::int32_t expected = reference.sample(logits, &kept);
    smallest = std::min(smallest, kept);
    largest = std::max(largest, kept);
    tail_picks += static_cast<std::size_t>(expected) > kEarly + 1 || static_cast<std::size_t>(expected) < kEarly;
    EXPECT_EQ(ours.sample(logits.data()), expected) << "step " << step;
  }
  // The set took every late token and ended among the early ones; some picks came from the tail.
  EXPECT_GT(smallest, kLate + 2);
  EXPECT_LT(largest, kVocab);
  EXPECT_GE(tail_picks, 1);
  std::printf("top-p kept %zu to %zu tokens; %d of %d picks from the tail\n", smallest, largest, tail_picks, steps);
}

// On a model's own logits (the tiny fixture, whose vocabulary is Qwen's), step by step as generate_local
// runs: the same tokens as llama_sampler_sample with llama.cpp's chain.
TEST(TokenSampler, PicksTheTokensOfLlamaCppsChainOnModelLogits) {
  llama_backend_init();
  llama_model* model = llama_model_load_from_file(PARLAVINE_FIXTURES_DIR "/chat-tiny-random.gguf",
                                                  llama_model_default_params());
  ASSERT_NE(model, nullptr);
  llama_context_params params = llama_context_default_params();
  params.n_ctx = 512;
  params.n_threads = params.n_threads_batch = 1;
  llama_context* ctx = llama_init_from_model(model, params);
  ASSERT_NE(ctx, nullptr);
  const llama_vocab* vocab = llama_model_get_vocab(model);

  const std::string prompt = "<|im_start|>user\nSummarise: we agreed to meet on Monday.<|im_end|>\n<|im_start|>assistant\n";
  std::vector<llama_token> tokens(64);
  tokens.resize(static_cast<std::size_t>(llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()),
                                                        tokens.data(), 64, true, true)));
  ASSERT_EQ(llama_decode(ctx, llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()))), 0);

  llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
  llama_sampler_chain_add(chain, llama_sampler_init_temp(0.3f));
  llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.9f, 1));
  llama_sampler_chain_add(chain, llama_sampler_init_dist(1234));
  TokenSampler ours(static_cast<std::size_t>(llama_vocab_n_tokens(vocab)), 0.3f, 0.9f, 1234);
  for (int step = 0; step < 200; ++step) {
    const std::int32_t got = ours.sample(llama_get_logits_ith(ctx, -1));
    llama_token expected = llama_sampler_sample(chain, ctx, -1);
    ASSERT_EQ(got, expected) << "step " << step;
    ASSERT_EQ(llama_decode(ctx, llama_batch_get_one(&expected, 1)), 0);
  }
  llama_sampler_free(chain);
  llama_free(ctx);
  llama_model_free(model);
  llama_backend_free();
}

}  // namespace
}  // namespace parlavine::summaries
