#include "transcription/echo.h"

#include <algorithm>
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
  std::vector<double> mic, residual;  // mean squares per frame
  std::vector<uint8_t> loud;          // the call louder than kSilentLevel in the frame
};

// One worker's frames [f0, f1): its canceller first hears the frames [w0, f0) (`before` holds the microphone
// as it was there), then cancels its part in place. The call is streamed from its own reader, which starts
// at frame r0, a filter's span before w0, so that the worker knows which frames of the warm-up are played.
struct Part {
  size_t f0 = 0, f1 = 0, w0 = 0, r0 = 0;
  std::vector<float> before;
  std::optional<TrackReader16k> call;
  Result<void> done;
};

// The canceller hears the frames in order and each frame it cancels right after the ones before it. It
// skips the frames where nothing was played within the filter's span; when playing starts again it first
// hears the skipped frames of that span (their output thrown away), so that its far-end history is the
// call just before, not the call before the pause.
void cancel_part(EchoCanceller& canceller, std::span<float> mic, Part& part, Levels& levels) {
  constexpr size_t kRing = kSpanFrames + 1;
  int16_t played[kRing][F], m[F], out[F];
  float chunk[F];
  size_t last_loud = SIZE_MAX, next_heard = part.w0;
  auto mic_frame = [&](size_t g) {
    if (g < part.f0)
      frame_pcm(std::span<const float>(part.before).subspan((g - part.w0) * F, F), 0, m);
    else
      frame_pcm(mic, g, m);
  };
  for (size_t g = part.r0; g < part.f1; ++g) {
    auto n = part.call->read(chunk);
    if (!n.ok()) {
      part.done = n.take_error();
      return;
    }
    int16_t* c = played[g % kRing];
    for (size_t i = 0; i < F; ++i) c[i] = i < *n ? wav::float_to_pcm16(chunk[i]) : 0;
    if (mean_square(c) > kSilentLevel) last_loud = g;
    if (g >= part.f0) {
      levels.loud[g] = last_loud == g;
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
    if (g < part.f0) continue;
    // A frame the canceller made louder held no echo it could take away: the microphone stays as it was.
    const double residual = mean_square(out);
    if (residual > levels.mic[g]) continue;
    levels.residual[g] = residual;
    for (size_t i = 0; i < F && g * F + i < mic.size(); ++i) mic[g * F + i] = float(out[i]) / 32767.0f;
  }
}

}  // namespace

Result<std::vector<EchoFrame>> cancel_call_echo(std::span<float> mic, const std::filesystem::path& call, int threads) {
  const size_t frames = (mic.size() + F - 1) / F;
  Levels levels{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0), std::vector<uint8_t>(frames, 0)};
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
  }
  std::vector<EchoCanceller> cancellers(count);
  auto work = [&](size_t k) {
    Part& p = parts[k];
    if (auto skipped = p.call->skip(p.r0 * F); !skipped.ok())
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
