#include "transcription/echo.h"

#include <algorithm>
#include <thread>

#include "base/wav.h"
#include "transcription/echo_canceller.h"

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
constexpr size_t kWarmupFrames = 8 * 16000 / F;   // what a worker hears before its own part
constexpr size_t kMinPartFrames = 60 * 16000 / F;
constexpr size_t kWidenFrames = 8000 / F;         // 0.5 s
constexpr uint64_t kMinCutPiece = 12800;          // 0.8 s
constexpr size_t kMinVoiceFrames = 3200 / F;      // 0.2 s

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

void frame_pcm(std::span<const int16_t> track, size_t f, int16_t* out) {
  for (size_t i = 0; i < F; ++i) {
    size_t j = f * F + i;
    out[i] = j < track.size() ? track[j] : 0;
  }
}

struct Levels {
  std::vector<double> mic, residual;  // mean squares per frame
};

// One worker's part [f0, f1): it first hears up to kWarmupFrames of played frames from `warmup` (the
// microphone as it was from frame `w0` on), then cancels its part in place.
void cancel_part(EchoCanceller& canceller, std::span<float> mic, std::span<const int16_t> call,
                 const std::vector<bool>& playing, size_t f0, size_t f1, size_t w0, const std::vector<float>& before,
                 Levels& levels) {
  int16_t m[F], c[F], out[F];
  size_t heard = 0;
  for (size_t g = w0; g < f1 && heard < kWarmupFrames; ++g) {
    if (!playing[g]) continue;
    if (g < f0)
      frame_pcm(std::span<const float>(before).subspan((g - w0) * F, F), 0, m);
    else
      frame_pcm(mic, g, m);
    frame_pcm(call, g, c);
    canceller.cancel(m, c, out);
    ++heard;
  }
  for (size_t f = f0; f < f1; ++f) {
    frame_pcm(mic, f, m);
    levels.mic[f] = mean_square(m);
    if (!playing[f]) {
      levels.residual[f] = levels.mic[f];
      continue;
    }
    frame_pcm(call, f, c);
    canceller.cancel(m, c, out);
    levels.residual[f] = mean_square(out);
    for (size_t i = 0; i < F && f * F + i < mic.size(); ++i) mic[f * F + i] = float(out[i]) / 32767.0f;
  }
}

}  // namespace

std::vector<EchoFrame> cancel_call_echo(std::span<float> mic, std::span<const int16_t> call, int threads) {
  const size_t frames = (mic.size() + F - 1) / F;
  // A frame is worth cancelling while a played frame is still within the filter's span.
  std::vector<bool> playing(frames, false);
  size_t last_loud = SIZE_MAX;
  for (size_t f = 0; f < frames; ++f) {
    int16_t c[F];
    frame_pcm(call, f, c);
    if (mean_square(c) > kSilentLevel) last_loud = f;
    playing[f] = last_loud != SIZE_MAX && f - last_loud < kSpanFrames;
  }

  Levels levels{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
  const size_t parts = std::max<size_t>(1, std::min<size_t>(size_t(std::max(threads, 1)), frames / kMinPartFrames));
  std::vector<std::vector<float>> before(parts);  // each part's warm-up frames before it, copied before any write
  std::vector<size_t> starts(parts + 1), warm(parts);
  for (size_t k = 0; k <= parts; ++k) starts[k] = frames * k / parts;
  for (size_t k = 0; k < parts; ++k) {
    warm[k] = starts[k] > kWarmupFrames ? starts[k] - kWarmupFrames : 0;
    const size_t a = std::min(warm[k] * F, mic.size()), b = std::min(starts[k] * F, mic.size());
    before[k].assign(mic.begin() + a, mic.begin() + b);
    before[k].resize((starts[k] - warm[k]) * F, 0.0f);
  }
  // Everything that may fail is made here; the workers only compute.
  std::vector<EchoCanceller> cancellers(parts);
  std::vector<std::thread> workers;
  try {
    for (size_t k = 1; k < parts; ++k)
      workers.emplace_back(cancel_part, std::ref(cancellers[k]), mic, call, std::cref(playing), starts[k],
                           starts[k + 1], warm[k], std::cref(before[k]), std::ref(levels));
  } catch (...) {
    for (auto& w : workers) w.join();
    throw;
  }
  cancel_part(cancellers[0], mic, call, playing, starts[0], starts[1], warm[0], before[0], levels);
  for (auto& w : workers) w.join();

  std::vector<EchoFrame> out(frames, EchoFrame::kUnclear);
  for (size_t f = 0; f < frames; ++f) {
    double m = 0, r = 0;
    for (size_t g = f > kSmoothFrames ? f - kSmoothFrames : 0; g <= std::min(frames - 1, f + kSmoothFrames); ++g) {
      m += levels.mic[g];
      r += levels.residual[g];
    }
    const double n = double(std::min(frames - 1, f + kSmoothFrames) - (f > kSmoothFrames ? f - kSmoothFrames : 0) + 1);
    m /= n;
    r /= n;
    if (playing[f] && m > kSilentLevel && r <= kEchoRatio * m)
      out[f] = EchoFrame::kEcho;
    else if (r > kSilentLevel && r >= kVoiceRatio * m)
      out[f] = EchoFrame::kVoice;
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
