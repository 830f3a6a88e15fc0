#include "transcription/echo.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include "base/wav.h"
#include "transcription/echo_canceller.h"
#include "transcription/resample.h"

namespace parlavine::transcription {
namespace {

constexpr size_t F = kEchoFrameSamples;
static_assert(EchoCanceller::kFrameSamples == kEchoFrameSamples);
// Frames that still hear a played sample: the filter's span and the frame itself.
constexpr size_t kSpanFrames = EchoCanceller::kFilterSamples / F + 1;
constexpr double kSilentLevel = 1e-6;   // mean square (-60 dBFS): a call this quiet is not played at all
constexpr double kEchoRatio = 0.1;      // residual / microphone at or below: the call explained the frame
constexpr double kVoiceRatio = 0.25;    // residual / microphone at or above: something besides the echo
constexpr size_t kSmoothFrames = 2;     // levels are judged over 100 ms, two frames each side
constexpr size_t kWarmupFrames = 8 * 16000 / F;   // what a worker hears, in order, just before its own part
constexpr size_t kMinPartFrames = 60 * 16000 / F;
constexpr size_t kWidenFrames = 8000 / F;         // 0.5 s
constexpr uint64_t kMinCutPiece = 12800;          // 0.8 s
constexpr size_t kMinVoiceFrames = 3200 / F;      // 0.2 s
// The echo's delay: the tracks' 5 ms envelopes compared at lags from the call trailing the echo by 0.2 s to
// the echo trailing the call by 0.6 s. The call is then fed to the canceller so that the echo comes 50 ms
// after it, well inside the filter's span.
constexpr size_t kEnvSamples = 80;
constexpr int kMinLag = -40, kMaxLag = 120;  // in envelope steps
// The delay is where the correlation peaks, inside the range and this much over its median across the
// range (the user's speech alternating with the other side's pulls the whole curve down). Without an echo
// any delay does no harm: the canceller then takes nothing away.
constexpr double kMinDelayPeak = 0.05;
constexpr int64_t kEchoLead = 800;           // samples
// Until the canceller has heard 4 s of call it is still learning the room: there a frame is also echo when
// the microphone is no louder than 3 dB over the echo the call's level predicts (the echo's gain taken
// from the frames the learned canceller called echo; the call's level the loudest of the last 100 ms).
constexpr size_t kLearnFrames = 4 * 16000 / F;
constexpr size_t kTailFrames = 5;
constexpr double kLearnMargin = 2.0;

double mean_square(const int16_t* x) {
  double s = 0;
  for (size_t i = 0; i < F; ++i) s += double(x[i]) * double(x[i]);
  return s / (double(F) * 32767.0 * 32767.0);
}

// Frame `f` of `track` as 16-bit samples, zeros past its end.
void frame_pcm(std::span<const float> track, size_t f, int16_t* out) {
  for (size_t i = 0; i < F; ++i) {
    size_t j = f * F + i;
    out[i] = j < track.size() ? wav::float_to_pcm16(track[j]) : 0;
  }
}

struct Levels {
  std::vector<double> mic, residual, call;  // mean squares per frame (the call as fed to the canceller)
  std::vector<uint8_t> loud;                // the call louder than kSilentLevel in the frame
  std::vector<uint8_t> learning;            // the canceller had heard less than kLearnFrames of loud call
};

// Mean squares of `x` per kEnvSamples.
std::vector<float> envelope(std::span<const float> x) {
  std::vector<float> env(x.size() / kEnvSamples);
  for (size_t i = 0; i < env.size(); ++i) {
    double s = 0;
    for (size_t j = 0; j < kEnvSamples; ++j) s += double(x[i * kEnvSamples + j]) * x[i * kEnvSamples + j];
    env[i] = float(s / kEnvSamples);
  }
  return env;
}

// One worker's frames [f0, f1): its canceller first hears the frames [w0, f0) (`before` holds the microphone
// as it was there), then cancels its part in place. The call is streamed from its own reader, which starts
// at frame r0, a filter's span before w0, so that the worker knows which frames of the warm-up are played.
struct Part {
  size_t f0 = 0, f1 = 0, w0 = 0, r0 = 0;
  std::vector<float> before;
  std::optional<TrackReader16k> call;
  uint64_t silence = 0;  // samples of silence fed before the call's first (the call delayed)
  Result<void> done;

  // The next frame of the call as fed to the canceller; how many samples of it there are.
  Result<size_t> read(float* chunk) {
    size_t n = 0;
    while (silence > 0 && n < F) {
      chunk[n++] = 0.0f;
      --silence;
    }
    if (n == F) return n;
    PV_TRY(size_t got, call->read(std::span<float>(chunk + n, F - n)));
    return n + got;
  }
};

// The canceller hears the frames in order and each frame it cancels right after the ones before it. It
// skips the frames where nothing was played within the filter's span; when playing starts again it first
// hears the skipped frames of that span (their output thrown away), so that its far-end history is the
// call just before, not the call before the pause.
void cancel_part(EchoCanceller& canceller, std::span<float> mic, Part& part, Levels& levels) {
  constexpr size_t kRing = kSpanFrames + 1;
  int16_t played[kRing][F], m[F], out[F];
  float chunk[F];
  size_t last_loud = SIZE_MAX, next_heard = part.w0, heard_loud = 0;
  auto mic_frame = [&](size_t g) {
    if (g < part.f0)
      frame_pcm(std::span<const float>(part.before).subspan((g - part.w0) * F, F), 0, m);
    else
      frame_pcm(mic, g, m);
  };
  for (size_t g = part.r0; g < part.f1; ++g) {
    auto n = part.read(chunk);
    if (!n.ok()) {
      part.done = n.take_error();
      return;
    }
    int16_t* c = played[g % kRing];
    for (size_t i = 0; i < F; ++i) c[i] = i < *n ? wav::float_to_pcm16(chunk[i]) : 0;
    const double call_level = mean_square(c);
    if (call_level > kSilentLevel) last_loud = g;
    if (g >= part.f0) {
      levels.loud[g] = last_loud == g;
      levels.call[g] = call_level;
      levels.learning[g] = heard_loud < kLearnFrames;
      mic_frame(g);
      levels.mic[g] = mean_square(m);
      levels.residual[g] = levels.mic[g];
    }
    if (g < part.w0 || last_loud == SIZE_MAX || g - last_loud >= kSpanFrames) continue;
    for (size_t h = std::max(next_heard, g > kSpanFrames ? g - kSpanFrames : 0); h < g; ++h) {
      mic_frame(h);
      canceller.cancel(m, played[h % kRing], out);
    }
    mic_frame(g);
    canceller.cancel(m, std::span<const int16_t>(c, F), out);
    next_heard = g + 1;
    heard_loud += last_loud == g;
    if (g < part.f0) continue;
    // A frame the canceller made louder held no echo it could take away: the microphone stays as it was.
    const double residual = mean_square(out);
    if (residual > levels.mic[g]) continue;
    levels.residual[g] = residual;
    for (size_t i = 0; i < F && g * F + i < mic.size(); ++i) mic[g * F + i] = float(out[i]) / 32767.0f;
  }
}

}  // namespace

Result<std::optional<int64_t>> find_echo_delay(std::span<const float> mic, const std::filesystem::path& call) {
  PV_TRY(TrackReader16k reader, TrackReader16k::open(call));
  std::vector<float> call_env;
  call_env.reserve(size_t(reader.expected_samples() / kEnvSamples) + 1);
  std::vector<float> chunk(kEnvSamples * 256);
  for (;;) {
    PV_TRY(size_t n, reader.read(chunk));
    std::vector<float> env = envelope(std::span<const float>(chunk).first(n));
    call_env.insert(call_env.end(), env.begin(), env.end());
    if (n < chunk.size()) break;
  }
  std::vector<float> mic_env = envelope(mic);
  if (mic_env.empty() || call_env.empty()) return std::optional<int64_t>();
  // Correlation of the amplitude envelopes: the microphone at step i against the call at step i - lag.
  auto standardise = [](std::vector<float>& env) {
    double sum = 0, sq = 0;
    for (float& v : env) {
      v = std::sqrt(v);
      sum += v;
    }
    const double mean = sum / double(env.size());
    for (float& v : env) {
      v = float(v - mean);
      sq += double(v) * v;
    }
    const double sd = std::sqrt(sq / double(env.size()));
    if (sd <= 0) return false;
    for (float& v : env) v = float(v / sd);
    return true;
  };
  if (!standardise(mic_env) || !standardise(call_env)) return std::optional<int64_t>();
  const int64_t nm = int64_t(mic_env.size()), nc = int64_t(call_env.size());
  int best_lag = 0;
  double best = -1e9;
  std::vector<double> curve;  // the correlation at each lag
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    const int64_t from = std::max<int64_t>(0, lag), to = std::min(nm, nc + lag);
    if (to - from < 200) continue;  // a second at least
    double s = 0;
    for (int64_t i = from; i < to; ++i) s += double(mic_env[size_t(i)]) * call_env[size_t(i - lag)];
    s /= double(to - from);
    curve.push_back(s);
    if (s > best) best = s, best_lag = lag;
  }
  if (curve.empty()) return std::optional<int64_t>();  // under a second of both tracks
  std::nth_element(curve.begin(), curve.begin() + long(curve.size() / 2), curve.end());
  if (best_lag == kMinLag || best_lag == kMaxLag || best - curve[curve.size() / 2] < kMinDelayPeak)
    return std::optional<int64_t>();
  return std::optional<int64_t>(int64_t(best_lag) * int64_t(kEnvSamples));
}

Result<std::vector<EchoFrame>> cancel_call_echo(std::span<float> mic, const std::filesystem::path& call, int threads) {
  const size_t frames = (mic.size() + F - 1) / F;
  Levels levels{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0),
                std::vector<uint8_t>(frames, 0), std::vector<uint8_t>(frames, 0)};
  // The call is fed to the canceller `shift` samples late (early when negative).
  PV_TRY(std::optional<int64_t> delay, find_echo_delay(mic, call));
  const int64_t shift = delay ? *delay - kEchoLead : 0;
  const size_t count = std::max<size_t>(1, std::min<size_t>(size_t(std::max(threads, 1)), frames / kMinPartFrames));
  // Everything that may fail is made here; the workers only read the call and compute.
  std::vector<Part> parts(count);
  for (size_t k = 0; k < count; ++k) {
    Part& p = parts[k];
    p.f0 = frames * k / count;
    p.f1 = frames * (k + 1) / count;
    p.w0 = p.f0 > kWarmupFrames ? p.f0 - kWarmupFrames : 0;
    p.r0 = p.w0 > kSpanFrames ? p.w0 - kSpanFrames : 0;
    // The warm-up's microphone, copied before the part before it is cancelled in place.
    const size_t a = std::min(p.w0 * F, mic.size()), b = std::min(p.f0 * F, mic.size());
    p.before.assign(mic.begin() + a, mic.begin() + b);
    p.before.resize((p.f0 - p.w0) * F, 0.0f);
    PV_TRY(TrackReader16k reader, TrackReader16k::open(call));
    p.call.emplace(std::move(reader));
    const int64_t first = int64_t(p.r0 * F) - shift;  // the call's sample fed at the reader's first frame
    p.silence = first < 0 ? uint64_t(-first) : 0;
  }
  std::vector<EchoCanceller> cancellers(count);
  auto work = [&](size_t k) {
    Part& p = parts[k];
    const int64_t first = int64_t(p.r0 * F) - shift;
    if (auto skipped = p.call->skip(first > 0 ? uint64_t(first) : 0); !skipped.ok())
      p.done = skipped.take_error();
    else
      cancel_part(cancellers[k], mic, p, levels);
  };
  std::vector<std::thread> workers;
  try {
    for (size_t k = 1; k < count; ++k) workers.emplace_back(work, k);
  } catch (...) {
    for (auto& w : workers) w.join();
    throw;
  }
  work(0);
  for (auto& w : workers) w.join();
  for (auto& p : parts)
    if (!p.done.ok()) return p.done.take_error();

  // A frame is worth cancelling while a played frame is still within the filter's span.
  std::vector<bool> playing(frames, false);
  size_t last_loud = SIZE_MAX;
  for (size_t f = 0; f < frames; ++f) {
    if (levels.loud[f]) last_loud = f;
    playing[f] = last_loud != SIZE_MAX && f - last_loud < kSpanFrames;
  }
  std::vector<EchoFrame> out(frames, EchoFrame::kUnclear);
  std::vector<double> mic_level(frames), call_level(frames);  // over 100 ms; the call's the loudest of its tail
  for (size_t f = 0; f < frames; ++f) {
    double m = 0, r = 0, c = 0;
    const size_t from = f > kSmoothFrames ? f - kSmoothFrames : 0, to = std::min(frames - 1, f + kSmoothFrames);
    for (size_t g = from; g <= to; ++g) {
      m += levels.mic[g];
      r += levels.residual[g];
    }
    for (size_t g = f > kTailFrames + kSmoothFrames ? f - kTailFrames - kSmoothFrames : 0; g <= to; ++g)
      c = std::max(c, levels.call[g]);
    m /= double(to - from + 1);
    r /= double(to - from + 1);
    mic_level[f] = m;
    call_level[f] = c;
    if (playing[f] && m > kSilentLevel && r <= kEchoRatio * m)
      out[f] = EchoFrame::kEcho;
    else if (r > kSilentLevel && r >= kVoiceRatio * m)
      out[f] = EchoFrame::kVoice;
  }
  // While the canceller learns, the echo is known by its level: the gain from the call to the microphone
  // over the frames the learned canceller found to be echo.
  std::vector<double> gains;
  for (size_t f = 0; f < frames; ++f)
    if (out[f] == EchoFrame::kEcho && !levels.learning[f] && call_level[f] > kSilentLevel)
      gains.push_back(mic_level[f] / call_level[f]);
  if (!gains.empty()) {
    std::nth_element(gains.begin(), gains.begin() + long(gains.size() / 2), gains.end());
    const double gain = gains[gains.size() / 2];
    for (size_t f = 0; f < frames; ++f)
      if (levels.learning[f] && playing[f] && mic_level[f] > kSilentLevel &&
          mic_level[f] <= kLearnMargin * gain * call_level[f])
        out[f] = EchoFrame::kEcho;
  }
  return out;
}

std::vector<SpeechRange> trim_echo_ranges(std::span<const SpeechRange> mic, std::span<const EchoFrame> frames) {
  const size_t n = frames.size();
  // Cut: the echo frames, widened over up to kWidenFrames frames each side until a voice frame.
  std::vector<bool> cut(n, false);
  size_t since = SIZE_MAX;
  for (size_t f = 0; f < n; ++f) {
    if (frames[f] == EchoFrame::kEcho) since = 0;
    else if (frames[f] == EchoFrame::kVoice) since = SIZE_MAX;
    else if (since != SIZE_MAX) ++since;
    cut[f] = since <= kWidenFrames;
  }
  since = SIZE_MAX;
  for (size_t f = n; f-- > 0;) {
    if (frames[f] == EchoFrame::kEcho) since = 0;
    else if (frames[f] == EchoFrame::kVoice) since = SIZE_MAX;
    else if (since != SIZE_MAX) ++since;
    if (since <= kWidenFrames) cut[f] = true;
  }
  auto is_cut = [&](uint64_t sample) { return sample / F < n && cut[sample / F]; };

  std::vector<SpeechRange> kept;
  for (const auto& [s, e] : mic) {
    std::vector<SpeechRange> pieces;
    bool touched = false;
    uint64_t j = s;
    while (j < e) {
      const uint64_t frame_end = std::min<uint64_t>((j / F + 1) * F, e);
      if (is_cut(j)) {
        touched = true;
      } else if (!pieces.empty() && pieces.back().second == j) {
        pieces.back().second = frame_end;
      } else {
        pieces.emplace_back(j, frame_end);
      }
      j = frame_end;
    }
    for (const auto& p : pieces) {
      size_t voice = 0;
      for (uint64_t f = p.first / F; f * F < p.second && f < n; ++f) voice += frames[f] == EchoFrame::kVoice;
      if (!touched || p.second - p.first >= kMinCutPiece || voice >= kMinVoiceFrames) kept.push_back(p);
    }
  }
  return kept;
}

}  // namespace parlavine::transcription
