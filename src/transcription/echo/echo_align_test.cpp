#include "transcription/echo/echo_align.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>

namespace parlavine::transcription {
namespace {

constexpr uint64_t kSecond = 16000;

// One estimate a second for `seconds`, at the delay `truth(t)` with the strength `strength(i)`; those too
// weak to count look anywhere.
std::vector<DelayEstimate> estimates(size_t seconds, const std::function<double(uint64_t)>& truth,
                                     const std::function<double(size_t)>& strength) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> anywhere(-4000, 10400);
  std::vector<DelayEstimate> out;
  for (size_t i = 0; i < seconds; ++i) {
    const uint64_t at = i * kSecond + kSecond / 2;
    const double s = strength(i);
    out.push_back({at, s >= 8 ? std::round(truth(at)) : anywhere(rng), s});
  }
  return out;
}

TEST(TrackEchoDelays, FollowsDriftAndJumpsAndIgnoresChance) {
  const auto strong = [](size_t i) { return i % 5 == 4 ? 3.0 : 20.0; };  // every fifth second, the call is quiet
  const auto paused = [](size_t i) { return i % 28 >= 20 ? 3.0 : 20.0; };  // the call quiet 8 s in every 28
  struct Case {
    const char* what;
    std::function<double(uint64_t)> truth;
    std::function<double(size_t)> strength;
    size_t seconds;
    size_t segments;
    double rate;
  } cases[] = {
      {"steady", [](uint64_t) { return 640.0; }, strong, 1200, 1, 0.0},
      {"100 ppm", [](uint64_t t) { return 640.0 + 1e-4 * double(t); }, strong, 1200, 1, 1e-4},
      {"-50 ppm", [](uint64_t t) { return 4000.0 - 5e-5 * double(t); }, strong, 1200, 1, -5e-5},
      {"the microphone padded 0.2 s at 10 min",
       [](uint64_t t) { return t < 600 * kSecond ? 640.0 : 640.0 + 3200; }, strong, 1200, 2, 0.0},
      {"the call padded 0.2 s at 10 min", [](uint64_t t) { return t < 600 * kSecond ? 3840.0 : 640.0; }, strong,
       1200, 2, 0.0},
      {"500 ppm over pauses", [](uint64_t t) { return 640.0 + 5e-4 * double(t); }, paused, 1200, 1, 5e-4},
      {"1000 ppm over pauses", [](uint64_t t) { return 640.0 + 1e-3 * double(t); }, paused, 600, 1, 1e-3},
      {"a delay creeping 250 ppm for 10 min, then steady",
       [](uint64_t t) { return 640.0 + 2.5e-4 * double(std::min<uint64_t>(t, 600 * kSecond)); }, paused, 1200, 2, 0.0},
      {"a lone strong outlier is no jump", [](uint64_t t) { return t == 300 * kSecond + kSecond / 2 ? 5000.0 : 640.0; },
       strong, 1200, 1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto est = estimates(c.seconds, c.truth, c.strength);
    const EchoAlignment a = track_echo_delays(est);
    ASSERT_EQ(a.segments.size(), c.segments);
    EXPECT_EQ(a.segments[0].from, 0u);
    EXPECT_NEAR(a.segments.back().rate, c.rate, 2e-6);
    // Along the whole recording (but the seconds around a jump) the delay is within 2 samples.
    for (uint64_t t = 0; t < c.seconds * kSecond; t += 10 * kSecond) {
      if (c.segments > 1 && t > 595 * kSecond && t < 605 * kSecond) continue;
      EXPECT_NEAR(echo_delay_at(a, t), c.truth(t), 2.0) << "at " << t / kSecond << " s";
    }
    if (c.segments > 1) {  // the jump is placed within a few seconds of where it was
      EXPECT_NEAR(double(a.segments[1].from) / kSecond, 600.0, 3.0);
      EXPECT_LE(a.segments[1].seen, 606 * kSecond);
    }
  }
  // Nothing stands out, or only two estimates: no echo.
  const auto weak = estimates(600, [](uint64_t) { return 640.0; }, [](size_t) { return 5.0; });
  EXPECT_TRUE(track_echo_delays(weak).segments.empty());
  const auto two = estimates(600, [](uint64_t) { return 640.0; }, [](size_t i) { return i == 7 || i == 90 ? 20.0 : 5.0; });
  EXPECT_TRUE(track_echo_delays(two).segments.empty());
  EXPECT_TRUE(track_echo_delays({}).segments.empty());
}

}  // namespace
}  // namespace parlavine::transcription
