#include "transcription/echo/echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "base/testing/temp_files.h"
#include "transcription/resample.h"
#include "transcription/testing/wav_fixture.h"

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

std::vector<EchoFrame> cancelled(std::vector<float>& mic, const fs::path& call, const std::vector<SpeechRange>& speech,
                                 int threads) {
  auto frames = cancel_call_echo(mic, call, speech, threads);
  EXPECT_TRUE(frames.ok()) << frames.error().text;
  return frames.ok() ? *frames : std::vector<EchoFrame>{};
}

// The tracks as files, the microphone read back as the transcription reads it.
std::vector<float> write_tracks(const fs::path& dir, const std::vector<float>& call, const std::vector<float>& mic) {
  testing::write_wav(dir / "call.wav", call, 16000);
  testing::write_wav(dir / "mic.wav", mic, 16000);
  return load_track_16k(dir / "mic.wav").value();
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
  auto frames = cancelled(residual, kFixtures / "conv-call.wav", c.other, 1);
  ASSERT_EQ(frames.size(), (c.mic.size() + F - 1) / F);
  // The other side's lines where the user is silent, from 2 s after the call's first sound on (the canceller
  // learns the room from there): the echo is at least 10 dB down, and were they detected as speech, nothing
  // of them would be kept.
  double before = 0, after = 0;
  for (auto [s, e] : c.other) {
    if (overlaps(c.user, s - 8000, e + 8000)) continue;
    s = std::max(s, c.other[0].first + 32000);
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
  auto frames = cancelled(residual, kFixtures / "conv-call.wav", c.other, 1);
  size_t echo = 0;
  for (auto f : frames) echo += f == EchoFrame::kEcho;
  EXPECT_EQ(echo, 0u);
  for (auto [s, e] : c.user) EXPECT_GE(share(frames, s, e, EchoFrame::kVoice), 0.9) << "user at " << s / 16000.0;
  // Before the call first plays, the microphone is left exactly as it was.
  for (uint64_t j = 0; j < c.other[0].first; ++j) ASSERT_EQ(residual[j], c.mic[j]) << j;
}

// Music: a chord of three notes with their overtones, a new chord every half second, at about -26 dBFS.
std::vector<float> music(size_t n) {
  static const double kChords[][3] = {{262, 330, 392}, {220, 262, 330}, {175, 220, 262}, {196, 247, 294}};
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / 16000, pos = std::fmod(t, 0.5);
    const auto& chord = kChords[size_t(t / 0.5) % 4];
    double v = 0;
    for (double f : chord)
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * f * h * t) / (h * h);
    out[i] = float(0.025 * std::min(1.0, pos / 0.02) * std::exp(-2 * pos) * v);
  }
  return out;
}

// A call that only plays music (hold music, a shared video) has no speech for the canceller to learn the room
// from; its sound teaches it as speech does. With the user speaking from the moment the music starts, the
// user's lines stay nearly whole (95 % of their speech kept, at most 5 % of their frames read as echo), with
// headphones and with the music's echo through loudspeakers.
TEST(CancelCallEcho, ACallOfMusicAloneLetsTheUserThrough) {
  Conversation c = conversation();
  const uint64_t from = c.user[0].first;
  std::vector<float> call(c.mic.size(), 0.0f);
  const std::vector<float> played = music(call.size() - from);
  std::copy(played.begin(), played.end(), call.begin() + long(from));
  for (const bool loudspeakers : {false, true}) {
    SCOPED_TRACE(loudspeakers ? "loudspeakers" : "headphones");
    std::vector<float> mic = c.mic;
    if (loudspeakers)
      for (size_t i = 960; i < mic.size(); ++i) mic[i] += 0.4f * call[i - 960];
    parlavine::testing::TempDir dir("echo");
    mic = write_tracks(dir.path, call, mic);
    auto frames = cancelled(mic, dir.path / "call.wav", {}, 2);
    uint64_t speech = 0, kept = 0;
    size_t user_frames = 0, echo = 0;
    for (auto [s, e] : c.user) {
      speech += e - s;
      kept += covered(trim_echo_ranges(std::vector<SpeechRange>{{s, e}}, frames));
      for (uint64_t f = s / F; f < e / F; ++f, ++user_frames) echo += frames[f] == EchoFrame::kEcho;
    }
    std::printf("%s: the user's speech kept %.1f %%, its frames read as echo %.1f %%\n",
                loudspeakers ? "loudspeakers" : "headphones", 100.0 * double(kept) / double(speech),
                100.0 * double(echo) / double(user_frames));
    EXPECT_GE(double(kept), 0.95 * double(speech));
    EXPECT_LE(double(echo), 0.05 * double(user_frames));
  }
}

// A long recording shared by workers: every part, the later ones included, cancels as well as one worker.
TEST(CancelCallEcho, WorkersShareALongTrack) {
  Conversation c = conversation();
  std::vector<float> call, mic;
  std::vector<SpeechRange> speech;
  for (int i = 0; i < 5; ++i) {
    for (auto [s, e] : c.other) speech.emplace_back(call.size() + s, call.size() + e);
    call.insert(call.end(), c.call.begin(), c.call.end());
    mic.insert(mic.end(), c.mic_echo.begin(), c.mic_echo.end());
  }
  ASSERT_GT(mic.size(), 2 * 60 * 16000u);  // two parts of at least a minute
  parlavine::testing::TempDir dir("echo");
  mic = write_tracks(dir.path, call, mic);
  std::vector<float> residual = mic;
  auto frames = cancelled(residual, dir.path / "call.wav", speech, 4);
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

// A call of speech-like bursts, 2 s on and 1 s off (a buzz of 110-170 Hz through two moving formants with
// breath noise, in syllables of 4 Hz), and the microphone hearing it through loudspeakers: 0.4 x the call
// 60 ms late, plus noise at -66 dBFS.
struct Bursts {
  std::vector<float> call, mic;
  std::vector<SpeechRange> speech;  // the bursts
};

Bursts bursts(double seconds) {
  const size_t n = size_t(seconds * 16000);
  Bursts b{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  std::mt19937 rng(37);
  std::normal_distribution<double> gauss(0.0, 1.0);
  double phase = 0, y1[2] = {0, 0}, y2[2] = {0, 0}, on_energy = 0;
  size_t on = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / 16000, pos = std::fmod(t, 3.0);
    phase += (140 + 30 * std::sin(2 * M_PI * 0.9 * t)) / 16000;
    double src = 0.05 * gauss(rng);
    if (phase >= 1) {
      phase -= 1;
      src += 1;
    }
    const double centre[2] = {600 + 250 * std::sin(2 * M_PI * 1.7 * t), 1600 + 600 * std::sin(2 * M_PI * 1.1 * t + 1)};
    double v = 0;
    for (int k = 0; k < 2; ++k) {
      const double r = 0.97, y = src + 2 * r * std::cos(2 * M_PI * centre[k] / 16000) * y1[k] - r * r * y2[k];
      y2[k] = y1[k];
      y1[k] = y;
      v += y;
    }
    if (pos < 2) {
      const double fade = std::min({1.0, pos / 0.01, (2 - pos) / 0.01});
      b.call[i] = float(fade * (0.3 + 0.7 * std::pow(std::sin(M_PI * 4 * pos), 2)) * v);
      on_energy += double(b.call[i]) * b.call[i];
      ++on;
    }
  }
  const float scale = float(0.1 / std::sqrt(on_energy / double(on)));  // -20 dBFS while on
  for (auto& x : b.call) x *= scale;
  for (size_t i = 0; i < n; ++i) b.mic[i] = (i >= 960 ? 0.4f * b.call[i - 960] : 0.0f) + float(5.0e-4 * gauss(rng));
  for (uint64_t at = 0; at < n; at += 3 * 16000) b.speech.emplace_back(at, std::min<uint64_t>(at + 2 * 16000, n));
  return b;
}

double mean_square(const std::vector<float>& x, uint64_t s, uint64_t e) { return energy(x, s, e) / double(e - s); }

// The canceller adds no sound of its own, with one worker or several, at the track's rate or another: no
// 100 ms of the cleaned microphone is more than 3 dB louder than before (quieter than -70 dBFS aside), and
// from 2 s after the call's start (so from each part's start on: every part has heard the call just before
// it) every burst's echo is at least 10 dB down.
TEST(CancelCallEcho, AddsNothingOfItsOwnAndEveryPartCancelsFromItsStart) {
  const Bursts b = bursts(250);
  parlavine::testing::TempDir dir("echo");
  const std::vector<float> mic = write_tracks(dir.path, b.call, b.mic);
  std::vector<float> call48;  // the first 130 s of the call played at 48 kHz, each sample held for three
  for (size_t i = 0; i < 130 * 16000; ++i) call48.insert(call48.end(), 3, b.call[i]);
  testing::write_wav(dir.path / "call48.wav", call48, 48000);
  struct Case {
    const char* call;
    int threads;
    size_t seconds;  // of the microphone
  } cases[] = {{"call.wav", 1, 250}, {"call.wav", 4, 250}, {"call48.wav", 4, 130}};  // four parts, two parts
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + ", " + std::to_string(c.threads) + " workers");
    const std::vector<float> raw(mic.begin(), mic.begin() + c.seconds * 16000);
    std::vector<float> residual = raw;
    auto frames = cancelled(residual, dir.path / c.call, b.speech, c.threads);
    ASSERT_EQ(frames.size(), (raw.size() + F - 1) / F);
    size_t louder = 0;
    double worst = -100, worst_at = 0;
    for (uint64_t s = 0; s + 1600 <= raw.size(); s += F) {
      const double after = mean_square(residual, s, s + 1600), before = mean_square(raw, s, s + 1600);
      if (after < 1e-7) continue;
      const double db = 10 * std::log10(after / before);
      louder += db > 3.0;
      if (db > worst) worst = db, worst_at = double(s) / 16000;
    }
    EXPECT_EQ(louder, 0u) << "the loudest 100 ms, at " << worst_at << " s, is " << worst << " dB above the microphone";
    for (uint64_t at = 3 * 16000; at + 2 * 16000 + 960 <= raw.size(); at += 3 * 16000) {
      const uint64_t s = at + 960, e = s + 2 * 16000;
      EXPECT_LT(10 * std::log10(energy(residual, s, e) / energy(raw, s, e)), -10.0) << "burst at " << at / 16000 << " s";
    }
  }
}

// The echo comes back at whatever delay the output and the two captures give it: behind the call track, past
// the filter's span, or ahead of it (the call track trailing). Its delay is found from the sound to within
// 10 ms; from the call's first sound on (while the canceller learns the room) none of the echo is kept as
// speech, 2 s on it is 10 dB down, and the user speaking over the call's first burst stays voice.
TEST(CancelCallEcho, EchoAtAnyDelayTakenAwayFromTheCallsFirstSound) {
  const Bursts b = bursts(30);
  std::mt19937 rng(5);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const uint64_t user_s = 16000, user_e = 3 * 16000;  // the call's first burst again, 1 s later
  for (int64_t delay : {-480, 80, 4000, 8000}) {  // -30 ms, 5 ms, 250 ms, 500 ms
    SCOPED_TRACE("echo " + std::to_string(delay / 16) + " ms behind the call");
    std::vector<float> mic(b.call.size());
    for (size_t i = 0; i < mic.size(); ++i) {
      const int64_t j = int64_t(i) - delay;
      mic[i] = (j >= 0 && j < int64_t(b.call.size()) ? 0.4f * b.call[size_t(j)] : 0.0f) + float(5.0e-4 * gauss(rng));
      if (i >= user_s && i < user_e) mic[i] += b.call[i - user_s];
    }
    parlavine::testing::TempDir dir("echo");
    mic = write_tracks(dir.path, b.call, mic);
    auto found = find_echo_alignment(mic, dir.path / "call.wav", b.speech, 1);
    ASSERT_TRUE(found.ok()) << found.error().text;
    ASSERT_EQ(found->segments.size(), 1u);
    EXPECT_NEAR(found->segments[0].delay, double(delay), 16.0);
    EXPECT_EQ(found->segments[0].rate, 0.0);

    std::vector<float> residual = mic;
    auto frames = cancelled(residual, dir.path / "call.wav", b.speech, 1);
    for (uint64_t at = 0; at + 2 * 16000 <= b.call.size(); at += 3 * 16000) {
      uint64_t s = uint64_t(int64_t(at) + std::max<int64_t>(delay, 0)), e = s + 2 * 16000;
      if (at == 0) e = user_s;  // where only the echo is
      EXPECT_EQ(trim_echo_ranges(std::vector<SpeechRange>{{s, e}}, frames), std::vector<SpeechRange>{})
          << "echo of the burst at " << at / 16000 << " s kept as speech";
      if (at >= 3 * 16000)
        EXPECT_LT(10 * std::log10(energy(residual, s, e) / energy(mic, s, e)), -10.0) << "burst at " << at / 16000 << " s";
    }
    EXPECT_GE(share(frames, user_s, user_e, EchoFrame::kVoice), 0.7);
    EXPECT_GE(double(covered(trim_echo_ranges(std::vector<SpeechRange>{{user_s, user_e}}, frames))),
              0.7 * double(user_e - user_s));
  }
  // A microphone that never hears the call, and tracks too short to tell: no delay.
  std::vector<float> noise(b.call.size());
  for (auto& x : noise) x = float(5.0e-4 * gauss(rng));
  parlavine::testing::TempDir dir("echo");
  noise = write_tracks(dir.path, b.call, noise);
  auto none = find_echo_alignment(noise, dir.path / "call.wav", b.speech, 1);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->segments.empty()) << none->segments[0].delay;
  const std::vector<float> short_call(b.call.begin(), b.call.begin() + 8000);
  std::vector<float> short_mic(short_call);
  short_mic = write_tracks(dir.path, short_call, short_mic);
  auto too_short = find_echo_alignment(short_mic, dir.path / "call.wav", b.speech, 1);
  ASSERT_TRUE(too_short.ok());
  EXPECT_TRUE(too_short->segments.empty());
  EXPECT_EQ(cancelled(short_mic, dir.path / "call.wav", b.speech, 4).size(), 25u);
}

// The user's own voice in the call track after the microphone (a sidetone, the other side's speakerphone) is
// taken out of the call: 10 dB down where only it is there, those frames echo, and the other side's bursts
// keep their level. A call track whose sound the microphone hears (loudspeakers, the call track before or
// after its echo) or that never holds the user is left exactly as it is.
TEST(CancelReturnedVoice, TheUsersVoiceGoesTheOtherSideStays) {
  const Bursts user = bursts(40);
  std::vector<float> other(user.call.rbegin(), user.call.rend());  // other bursts: the user's played backwards
  for (auto& x : other) x *= 0.7f;
  std::vector<SpeechRange> other_speech;  // where the reversed bursts are
  for (auto [s, e] : user.speech) other_speech.emplace_back(user.call.size() - e, user.call.size() - s);
  std::sort(other_speech.begin(), other_speech.end());
  std::mt19937 rng(9);
  std::normal_distribution<double> gauss(0.0, 1.0);
  struct Case {
    const char* what;
    int64_t returned;  // the user's voice in the call this much after the microphone (none when 0)
    int64_t echo;      // the call's echo in the microphone this much after the call (none when 0)
    bool cancelled;
  } cases[] = {
      {"sidetone 100 ms, 10 dB under", 1600, 0, true},
      {"speakerphone 200 ms, 10 dB under", 3200, 0, true},
      {"loudspeakers 60 ms", 0, 960, false},
      {"a call track 30 ms after its echo", 0, -480, false},
      {"headphones", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = user.call.size();
    std::vector<float> call(n), mic(n);
    for (size_t i = 0; i < n; ++i) {
      const int64_t r = int64_t(i) - c.returned, e = int64_t(i) - c.echo;
      call[i] = other[i] + (c.returned && r >= 0 ? 0.316f * user.call[size_t(r)] : 0.0f);
      mic[i] = user.call[i] + float(5.0e-4 * gauss(rng));
    }
    for (size_t i = 0; i < n; ++i) {
      const int64_t e = int64_t(i) - c.echo;
      if (c.echo && e >= 0 && e < int64_t(n)) mic[i] += 0.4f * call[size_t(e)];
    }
    parlavine::testing::TempDir dir("echo");
    mic = write_tracks(dir.path, call, mic);
    std::vector<float> read = load_track_16k(dir.path / "call.wav").value(), cleaned = read;
    std::vector<SpeechRange> speech = other_speech;
    if (c.returned)
      for (auto [s, e] : user.speech) speech.emplace_back(s + uint64_t(c.returned), std::min<uint64_t>(e + uint64_t(c.returned), n));
    std::sort(speech.begin(), speech.end());
    auto frames = cancel_returned_voice(cleaned, dir.path / "mic.wav", speech, 2);
    ASSERT_TRUE(frames.ok()) << frames.error().text;
    ASSERT_EQ(frames->size(), (n + F - 1) / F);
    if (!c.cancelled) {
      EXPECT_TRUE(cleaned == read);
      EXPECT_EQ(std::count(frames->begin(), frames->end(), EchoFrame::kUnclear), long(frames->size()));
      continue;
    }
    // From 2 s on: where only the returned voice is, and where only the other side is.
    for (uint64_t s = 32000; s + 1600 <= n; s += 1600) {
      const uint64_t e = s + 1600;
      const bool user_there = overlaps(user.speech, s - uint64_t(c.returned) - 800, e),
                 other_there = overlaps(other_speech, s - 800, e + 800);
      if (user_there == other_there) continue;
      const double db = 10 * std::log10(energy(cleaned, s, e) / energy(read, s, e));
      if (user_there) {
        EXPECT_LT(db, -10.0) << "the returned voice at " << s / 16000.0 << " s";
        EXPECT_EQ(share(*frames, s, e, EchoFrame::kEcho), 1.0) << s / 16000.0;
      } else {
        EXPECT_NEAR(db, 0.0, 1.0) << "the other side at " << s / 16000.0 << " s";
        EXPECT_EQ(share(*frames, s, e, EchoFrame::kEcho), 0.0) << s / 16000.0;
      }
    }
  }
}

// What the canceller does at a frame depends only on the tracks up to that frame, past the first seconds it
// hears before it starts (8 s of these bursts): the same tracks with something else played after a moment
// give the same cleaned microphone and classes before it, with one worker and inside a later part of four.
TEST(CancelCallEcho, EachFrameHearsOnlyTheCallBeforeIt) {
  struct Case {
    double seconds;
    int threads;
    uint64_t at;  // on a frame edge
  } cases[] = {{30, 1, 9 * 16000}, {250, 4, 64 * 16000}};  // four parts: three minutes and 70 s
  for (const auto& c : cases) {
    const Bursts b = bursts(c.seconds);
    SCOPED_TRACE(std::to_string(c.threads) + " workers, changed from " + std::to_string(c.at / 16000) + " s");
    Bursts other = b;  // from `at` on, the bursts 1.5 s later
    for (uint64_t i = c.at; i < b.call.size(); ++i) {
      other.call[i] = b.call[i - 24000];
      other.mic[i] = b.mic[i - 24000];
    }
    parlavine::testing::TempDir first("echo"), second("echo");
    std::vector<float> a = write_tracks(first.path, b.call, b.mic), z = write_tracks(second.path, other.call, other.mic);
    std::vector<SpeechRange> other_speech;  // the bursts, 1.5 s later from `at` on
    for (auto [s, e] : b.speech) {
      if (e <= c.at) other_speech.emplace_back(s, e);
      else if (s + 24000 >= c.at) other_speech.emplace_back(s + 24000, std::min<uint64_t>(e + 24000, b.call.size()));
    }
    auto fa = cancelled(a, first.path / "call.wav", b.speech, c.threads);
    auto fz = cancelled(z, second.path / "call.wav", other_speech, c.threads);
    ASSERT_EQ(fa.size(), fz.size());
    uint64_t sample = 0, frame = 0;
    while (sample < c.at && a[sample] == z[sample]) ++sample;
    while (frame + 2 < c.at / F && fa[frame] == fz[frame]) ++frame;  // classes are judged over two frames each side
    EXPECT_EQ(sample, c.at) << "the cleaned microphone changed at " << double(sample) / 16000 << " s";
    EXPECT_EQ(frame + 2, c.at / F) << "the classes changed at " << double(frame * F) / 16000 << " s";
  }
}

}  // namespace
}  // namespace parlavine::transcription
