// Token sampling for the local model: temperature, then top-p (keeping at least one token), then a draw
// from a seeded std::mt19937. It picks the tokens that llama.cpp's sampler chain temp -> top_p -> dist picks
// on the same logits, but keeps its candidate buffer across tokens and neither exponentiates nor sorts the
// whole vocabulary per token: a term too small to change the float sum of the weights is skipped (the sum
// stays bit for bit the same), and only as many candidates are sorted as the top-p mass needs. Tokens
// with exactly equal logits are ordered by id (llama.cpp's order among them is its sort's).
//
// Threads: one sampler per generation, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace parlavine::summaries {

class TokenSampler {
 public:
  // `temperature` > 0, 0 < `top_p` < 1.
  TokenSampler(std::size_t n_vocab, float temperature, float top_p, std::uint32_t seed);

  // The next token for one row of n_vocab logits; advances the random sequence by one draw.
  std::int32_t sample(const float* logits);

 private:
  struct Candidate {
    std::int32_t id;
    float logit;   // divided by the temperature
    float weight;  // exp(logit - the largest logit)
  };
  static constexpr std::size_t kBlock = 16;
  float block_maxima(const float* logits);
  float gather(const float* logits, float max_logit, bool every);
  std::size_t top_p_count(float sum, bool every);
  std::int32_t draw(std::size_t kept);

  std::size_t n_vocab_;
  float temperature_;
  float top_p_;
  std::mt19937 rng_;
  std::vector<Candidate> candidates_;
  std::vector<float> block_max_;  // the largest logit of each kBlock tokens
};

}  // namespace parlavine::summaries
