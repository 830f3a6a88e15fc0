#include "summaries/sampler.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace parlavine::summaries {
namespace {

// Half the spacing of floats above `sum` (sum >= 0): adding a smaller positive float leaves it unchanged.
double half_ulp(float sum) { return 0.5 * static_cast<double>(std::nextafter(sum, INFINITY) - sum); }

}  // namespace

TokenSampler::TokenSampler(std::size_t n_vocab, float temperature, float top_p, std::uint32_t seed)
    : n_vocab_(n_vocab), temperature_(temperature), top_p_(top_p), rng_(seed) {
  candidates_.reserve(n_vocab);
  block_max_.resize((n_vocab + kBlock - 1) / kBlock);
}

// The largest logit of each block of kBlock tokens, and of all.
float TokenSampler::block_maxima(const float* logits) {
  static_assert(kBlock == 16);
  auto max = [](float a, float b) { return a < b ? b : a; };
  float largest = logits[0];
  std::size_t b = 0, i = 0;
  for (; i + kBlock <= n_vocab_; ++b, i += kBlock) {
    const float* x = logits + i;
    const float m = max(max(max(max(x[0], x[1]), max(x[2], x[3])), max(max(x[4], x[5]), max(x[6], x[7]))),
                        max(max(max(x[8], x[9]), max(x[10], x[11])), max(max(x[12], x[13]), max(x[14], x[15]))));
    block_max_[b] = m;
    largest = max(largest, m);
  }
  if (i < n_vocab_) {
    float m = logits[i];
    for (; i < n_vocab_; ++i) m = max(m, logits[i]);
    block_max_[b] = m;
    largest = max(largest, m);
  }
  return largest;
}

std::int32_t TokenSampler::sample(const float* logits) {
  // Dividing by a positive temperature keeps the order, so the largest scaled logit is the largest one scaled.
  const float max_logit = block_maxima(logits) / temperature_;
  std::size_t kept = top_p_count(gather(logits, max_logit, false), false);
  if (kept == 0) kept = top_p_count(gather(logits, max_logit, true), true);
  return draw(kept);
}

// The candidates with their weights, in token order, and the weights' float sum in that order (the order
// llama.cpp's softmax adds them in). Unless `every`, a token is skipped when its weight is surely below
// half the sum's spacing so far: adding it would not change the sum.
float TokenSampler::gather(const float* logits, float max_logit, bool every) {
  candidates_.clear();
  const double t = temperature_;
  // Logits below this give weights of less than half_ulp(sum): exp(l / t - max) < h <=> l < t * (max + ln h),
  // less a margin for the rounding of the division, the subtraction and expf.
  auto cut_for = [&](float sum) {
    if (every) return -INFINITY;
    const double d = std::log(half_ulp(sum)) - 1e-3;
    return static_cast<float>(t * (max_logit + d - (1e-2 + 1e-6 * (std::fabs(max_logit) + std::fabs(d)))));
  };
  float sum = 0.0f;
  float cut = cut_for(sum);
  std::uint32_t exponent = 0;
  const std::size_t n = n_vocab_;
  for (std::size_t b = 0, start = 0; start < n; ++b, start += kBlock) {
    if (block_max_[b] < cut) continue;
    for (std::size_t i = start, end = std::min(n, start + kBlock); i < end; ++i) {
      const float raw = logits[i];
      if (raw < cut) continue;
      const float logit = raw / temperature_;
      const float weight = std::exp(logit - max_logit);
      if (weight == 0.0f) continue;
      sum += weight;
      candidates_.push_back({static_cast<std::int32_t>(i), logit, weight});
      if (std::uint32_t e = std::bit_cast<std::uint32_t>(sum) >> 23; e != exponent) {
        exponent = e;
        cut = cut_for(sum);
      }
    }
  }
  return sum;
}

// How many of the candidates, largest logit first, reach the top-p mass, sorting them in place only as far
// as needed. 0 when a skipped token could belong to that set (not `every`): then gather them all.
std::size_t TokenSampler::top_p_count(float sum, bool every) {
  auto by_logit = [](const Candidate& a, const Candidate& b) {
    return a.logit > b.logit || (a.logit == b.logit && a.id < b.id);
  };
  const auto first = candidates_.begin();
  const std::size_t n = candidates_.size();
  std::size_t sorted = 0, chunk = 32;
  float cumulative = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == sorted) {
      std::size_t next = std::min(n, sorted + chunk);
      chunk *= 2;
      if (next < n) std::nth_element(first + sorted, first + next, candidates_.end(), by_logit);
      std::sort(first + sorted, first + next, by_logit);
      sorted = next;
    }
    cumulative += candidates_[i].weight / sum;  // llama.cpp's float probability, summed in float
    if (cumulative >= top_p_) {
      // Every skipped weight is below half_ulp(sum); a last weight above twice that puts them all after it.
      if (!every && static_cast<double>(candidates_[i].weight) <= 2.0 * half_ulp(sum)) return 0;
      return i + 1;
    }
  }
  return every ? n : 0;
}

// llama.cpp's dist: one uniform double per token; the first candidate whose running weight (in double)
// reaches that share of the total.
std::int32_t TokenSampler::draw(std::size_t kept) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  if (kept == 0) {
    (void)uniform(rng_);
    return 0;
  }
  if (kept == 1) {
    (void)uniform(rng_);
    return candidates_[0].id;
  }
  double total = 0.0;
  for (std::size_t i = 0; i < kept; ++i) total += candidates_[i].weight;
  const double target = total * uniform(rng_);
  double running = 0.0;
  for (std::size_t i = 0; i < kept; ++i) {
    running += candidates_[i].weight;
    if (running >= target) return candidates_[i].id;
  }
  return candidates_[kept - 1].id;
}

}  // namespace parlavine::summaries
