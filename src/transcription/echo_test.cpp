#include "transcription/echo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/wav.h"
#include "transcription/resample.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = PARLAVINE_FIXTURES_DIR;
constexpr uint64_t F = kEchoFrameSamples;

// One frame per character: 'e' echo, 'v' voice, '.' unclear.
std::vector<EchoFrame> frames_of(const std::string& s) {
  std::vector<EchoFrame> out;
  for (char c : s) out.push_back(c == 'e' ? EchoFrame::kEcho : c == 'v' ? EchoFrame::kVoice : EchoFrame::kUnclear);
  return out;
}

std::string rep(char c, size_t n) { return std::string(n, c); }

TEST(TrimEchoRanges, CutsOnlyWhatTheEchoExplains) {
  using R = std::vector<SpeechRange>;
  struct Case {
    const char* what;
    std::string frames;
    R mic, kept;
  } cases[] = {
      {"no echo: every range whole, short ones too", rep('v', 10) + rep('.', 40) + rep('v', 10),
       R{{0, 10 * F}, {50 * F, 60 * F}}, R{{0, 10 * F}, {50 * F, 60 * F}}},
      {"echo alone: gone", rep('.', 5) + rep('e', 50) + rep('.', 5), R{{0, 60 * F}}, R{}},
      {"an answer right after the echo keeps its start (widening stops at voice)",
       rep('e', 50) + rep('.', 5) + rep('v', 50), R{{0, 105 * F}}, R{{55 * F, 105 * F}}},
      {"a backchannel of 0.3 s over the echo stays", rep('e', 40) + rep('v', 15) + rep('e', 40),
       R{{0, 95 * F}}, R{{40 * F, 55 * F}}},
      {"an unclear leftover under 0.8 s after a cut goes; widening covers 0.5 s",
       rep('e', 40) + rep('.', 60), R{{0, 100 * F}}, R{}},
      {"a leftover of 0.8 s or more stays", rep('e', 40) + rep('.', 70), R{{0, 110 * F}}, R{{65 * F, 110 * F}}},
      {"echo just outside a range widens into it", rep('.', 10) + rep('e', 10) + rep('.', 80),
       R{{25 * F, 100 * F}}, R{{45 * F, 100 * F}}},
      {"cuts fall on frame edges, a range keeps its own ends; 60 ms of voice is no word",
       rep('v', 3) + rep('e', 3) + rep('v', 14), R{{F / 2, 20 * F - 7}}, R{{6 * F, 20 * F - 7}}},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_echo_ranges(c.mic, frames_of(c.frames)), c.kept) << c.what;
}

// The conversation fixture: the other side's lines and the user's, in samples.
struct Conversation {
  std::vector<float> call, mic, mic_echo;
  std::vector<SpeechRange> other, user;
};

Conversation conversation() {
  Conversation c;
  c.call = load_track_16k(kFixtures / "conv-call.wav").value();
  c.mic = load_track_16k(kFixtures / "conv-mic.wav").value();
  c.mic_echo = load_track_16k(kFixtures / "conv-mic-echo.wav").value();
  auto j = nlohmann::json::parse(std::ifstream(kFixtures / "conv.json"));
  for (const auto& s : j["segments"])
    (s["speaker"] == "user" ? c.user : c.other)
        .emplace_back(uint64_t(s["start_s"].get<double>() * 16000), uint64_t(s["end_s"].get<double>() * 16000));
  return c;
}

std::vector<int16_t> pcm(const std::vector<float>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = wav::float_to_pcm16(x[i]);
  return out;
}

double energy(const std::vector<float>& x, uint64_t s, uint64_t e) {
  double sum = 0;
  for (uint64_t j = s; j < e && j < x.size(); ++j) sum += double(x[j]) * x[j];
  return sum;
}

bool overlaps(const std::vector<SpeechRange>& ranges, uint64_t s, uint64_t e) {
  for (auto [a, b] : ranges)
    if (a < e && s < b) return true;
  return false;
}

// Share of the frames of [s, e) in class `k`.
double share(const std::vector<EchoFrame>& frames, uint64_t s, uint64_t e, EchoFrame k) {
  size_t n = 0, in = 0;
  for (uint64_t f = s / F; f < e / F; ++f, ++n) in += frames[f] == k;
  return n ? double(in) / double(n) : 0.0;
}

uint64_t covered(const std::vector<SpeechRange>& ranges) {
  uint64_t n = 0;
  for (auto [a, b] : ranges) n += b - a;
  return n;
}

TEST(CancelCallEcho, LoudspeakersEchoTakenAwayTheUsersVoiceKept) {
  Conversation c = conversation();
  std::vector<float> residual = c.mic_echo;
  auto frames = cancel_call_echo(residual, pcm(c.call), 1);
  ASSERT_EQ(frames.size(), (c.mic.size() + F - 1) / F);
  // The other side's lines where the user is silent: the echo is at least 10 dB down, and were they
  // detected as speech, nothing of them would be kept.
  double before = 0, after = 0;
  for (auto [s, e] : c.other) {
    if (overlaps(c.user, s - 8000, e + 8000)) continue;
    before += energy(c.mic_echo, s, e);
    after += energy(residual, s, e);
    EXPECT_EQ(trim_echo_ranges(std::vector<SpeechRange>{{s, e}}, frames), std::vector<SpeechRange>{})
        << "other side at " << s / 16000.0 << " s";
  }
  ASSERT_GT(before, 0);
  EXPECT_LT(10 * std::log10(after / before), -10.0);
  // Each of the user's lines, over the other side or not, reads as voice, stays nearly whole and keeps
  // its energy.
  for (auto [s, e] : c.user) {
    EXPECT_GE(share(frames, s, e, EchoFrame::kVoice), 0.7) << "user at " << s / 16000.0 << " s";
    EXPECT_GE(double(covered(trim_echo_ranges(std::vector<SpeechRange>{{s, e}}, frames))), 0.7 * double(e - s))
        << "user at " << s / 16000.0 << " s";
    EXPECT_NEAR(10 * std::log10(energy(residual, s, e) / energy(c.mic, s, e)), 0.0, 1.5) << "user at " << s / 16000.0;
  }
}

TEST(CancelCallEcho, HeadphonesNothingReadsAsEchoAndSilenceStaysUntouched) {
  Conversation c = conversation();
  std::vector<float> residual = c.mic;
  auto frames = cancel_call_echo(residual, pcm(c.call), 1);
  size_t echo = 0;
  for (auto f : frames) echo += f == EchoFrame::kEcho;
  EXPECT_EQ(echo, 0u);
  for (auto [s, e] : c.user) EXPECT_GE(share(frames, s, e, EchoFrame::kVoice), 0.9) << "user at " << s / 16000.0;
  // Before the call first plays, the microphone is left exactly as it was.
  for (uint64_t j = 0; j < c.other[0].first; ++j) ASSERT_EQ(residual[j], c.mic[j]) << j;
}

// A long recording shared by workers: every part, the later ones included, cancels as well as one worker.
TEST(CancelCallEcho, WorkersShareALongTrack) {
  Conversation c = conversation();
  std::vector<float> call, mic;
  for (int i = 0; i < 5; ++i) {
    call.insert(call.end(), c.call.begin(), c.call.end());
    mic.insert(mic.end(), c.mic_echo.begin(), c.mic_echo.end());
  }
  ASSERT_GT(mic.size(), 2 * 60 * 16000u);  // two parts of at least a minute
  std::vector<float> residual = mic;
  auto frames = cancel_call_echo(residual, pcm(call), 4);
  for (int i = 1; i < 5; ++i) {
    const uint64_t at = uint64_t(i) * c.call.size();
    double before = 0, after = 0;
    for (auto [s, e] : c.other) {
      if (overlaps(c.user, s, e)) continue;
      before += energy(mic, at + s, at + e);
      after += energy(residual, at + s, at + e);
    }
    EXPECT_LT(10 * std::log10(after / before), -10.0) << "copy " << i;
    for (auto [s, e] : c.user) EXPECT_GE(share(frames, at + s, at + e, EchoFrame::kVoice), 0.7) << "copy " << i;
  }
}

}  // namespace
}  // namespace parlavine::transcription
