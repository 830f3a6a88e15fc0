#include "transcription/echo/echo_align.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <optional>

#include "base/parallel.h"
#include "transcription/echo/track_window.h"

namespace parlavine::transcription {
namespace {

constexpr int64_t kWindow = 16384;  // microphone samples a window compares
constexpr int64_t kHop = 16000;     // one window a second
constexpr int64_t kMinLag = kMinEchoDelay, kMaxLag = 10400;  // -0.25 s to +0.65 s
constexpr int kFft = 32768;         // holds a window and the call it is compared with
constexpr int kLags = int(kMaxLag - kMinLag) + 1;
constexpr int kGroup = 4;           // windows an estimate sums: the 4 s around it
constexpr uint64_t kSupport = (kGroup * kHop + kWindow - kHop) / 2;  // from an estimate's middle to its ends
constexpr int kMinActive = 2;       // of which at least this many heard the call speak
constexpr uint64_t kMinSpeech = 4800;  // call speech a window needs (0.3 s)
constexpr int kLowBin = 410, kHighBin = 14336;  // 200 Hz to 7 kHz
constexpr int64_t kMinWindowsPerWorker = 60;
// The tracker: estimates that stand out, how far one may stray from its segment, and what a drift must add
// up to before it counts.
constexpr double kMinStrength = 8.0;
constexpr double kTolerance = 48;   // samples (3 ms): a reflection of the room beside the direct sound
constexpr double kFitTolerance = 16;
constexpr double kMinDrift = 2;     // samples over a segment
constexpr int kAgree = 3;
constexpr size_t kRecent = 8;

struct FftFree {
  void operator()(kiss_fftr_state* s) const { kiss_fftr_free(s); }
};
using Fft = std::unique_ptr<kiss_fftr_state, FftFree>;

Fft make_fft(bool inverse) {
  Fft f(kiss_fftr_alloc(kFft, inverse ? 1 : 0, nullptr, nullptr));
  if (!f) throw std::bad_alloc();
  return f;
}

uint64_t overlap(std::span<const SpeechRange> ranges, int64_t from, int64_t to) {
  uint64_t n = 0;
  for (const auto& [s, e] : ranges) {
    const int64_t a = std::max<int64_t>(int64_t(s), from), b = std::min<int64_t>(int64_t(e), to);
    if (a < b) n += uint64_t(b - a);
  }
  return n;
}

using Spectrum = std::vector<std::complex<float>>;

// Window k's whitened cross-spectrum of the microphone against the call, or empty when the call did not speak.
struct Analyser {
  Fft forward = make_fft(false), inverse = make_fft(true);
  std::vector<float> time = std::vector<float>(kFft);
  Spectrum x = Spectrum(kFft / 2 + 1), y = Spectrum(kFft / 2 + 1);

  void transform(const float* in, int64_t n, Spectrum& out) {
    std::copy(in, in + n, time.begin());
    std::fill(time.begin() + n, time.end(), 0.0f);
    kiss_fftr(forward.get(), time.data(), reinterpret_cast<kiss_fft_cpx*>(out.data()));
  }

  // The whitened cross-spectrum of mic[t, t + kWindow) against call[t - kMaxLag, t + kWindow - kMinLag).
  void cross(std::span<const float> mic, int64_t t, const float* call, Spectrum& out) {
    transform(mic.data() + t, kWindow, x);
    transform(call, kWindow + kMaxLag - kMinLag, y);
    out.assign(kFft / 2 + 1, {0.0f, 0.0f});
    for (int b = kLowBin; b <= kHighBin; ++b) {
      const std::complex<float> g = std::conj(x[size_t(b)]) * y[size_t(b)];
      const float a = std::abs(g);
      if (a > 1e-20f) out[size_t(b)] = g / a;
    }
  }

  // The estimate from the summed spectra: the peak of their correlation over the lags of delays from
  // `min_delay` on.
  DelayEstimate peak(const Spectrum& sum, uint64_t at, int64_t min_delay) {
    std::vector<float> curve(kFft);
    Spectrum s = sum;
    kiss_fftri(inverse.get(), reinterpret_cast<const kiss_fft_cpx*>(s.data()), curve.data());
    // curve[m] = sum x(n) y(n + m): the echo at delay d sits at m = kMaxLag - d.
    const int last = int(kMaxLag - std::clamp(min_delay, kMinLag, kMaxLag));
    int best = 0;
    for (int m = 1; m <= last; ++m)
      if (curve[size_t(m)] > curve[size_t(best)]) best = m;
    std::vector<float> spread(curve.begin(), curve.begin() + kLags);
    auto mid = spread.begin() + kLags / 2;
    std::nth_element(spread.begin(), mid, spread.end());
    const float median = *mid;
    for (float& v : spread) v = std::abs(v - median);
    std::nth_element(spread.begin(), mid, spread.end());
    const double sigma = 1.4826 * double(*mid);
    double offset = 0;
    if (best > 0 && best + 1 < kLags) {
      const double l = curve[size_t(best - 1)], c = curve[size_t(best)], r = curve[size_t(best + 1)];
      const double den = l - 2 * c + r;
      if (den < 0) offset = std::clamp(0.5 * (l - r) / den, -0.5, 0.5);
    }
    DelayEstimate e;
    e.at = at;
    e.delay = double(kMaxLag) - (double(best) + offset);
    e.strength = sigma > 0 ? (double(curve[size_t(best)]) - median) / sigma : 0.0;
    return e;
  }
};

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + long(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// A least-squares line through the estimates, refitted without those more than kFitTolerance off it.
struct Line {
  double a = 0, b = 0;  // delay = a + b * t
  double at(uint64_t t) const { return a + b * double(t); }
};

Line fit_line(const std::vector<DelayEstimate>& points) {
  std::vector<const DelayEstimate*> use;
  for (const auto& p : points) use.push_back(&p);
  Line line;
  for (int pass = 0; pass < 3; ++pass) {
    double n = 0, st = 0, sd = 0, stt = 0, std_ = 0;
    const double t0 = double(use.front()->at);
    for (const auto* p : use) {
      const double t = double(p->at) - t0;
      n += 1, st += t, sd += p->delay, stt += t * t, std_ += t * p->delay;
    }
    const double den = n * stt - st * st;
    Line next;
    next.b = den > 0 ? (n * std_ - st * sd) / den : 0.0;
    next.a = (sd - next.b * st) / n - next.b * t0;
    line = next;
    std::vector<const DelayEstimate*> kept;
    for (const auto* p : use)
      if (std::abs(p->delay - line.at(p->at)) <= kFitTolerance) kept.push_back(p);
    if (kept.size() < 2 || kept.size() == use.size()) break;
    use = kept;
  }
  return line;
}

}  // namespace

double echo_delay_at(const EchoAlignment& alignment, uint64_t t) {
  const EchoSegment* seg = nullptr;
  for (const auto& s : alignment.segments)
    if (s.from <= t) seg = &s;
  if (!seg) return alignment.segments.empty() ? 0.0 : alignment.segments.front().delay;
  return seg->delay + seg->rate * double(t - seg->from);
}

Result<std::vector<DelayEstimate>> estimate_echo_delays(std::span<const float> mic, const std::filesystem::path& call,
                                                        std::span<const SpeechRange> call_speech, int threads,
                                                        int64_t min_delay) {
  const int64_t windows = mic.size() >= uint64_t(kWindow) ? int64_t((mic.size() - kWindow) / kHop) + 1 : 0;
  if (windows < kGroup) return std::vector<DelayEstimate>{};
  std::vector<bool> active(static_cast<size_t>(windows));
  for (int64_t k = 0; k < windows; ++k)
    active[size_t(k)] = overlap(call_speech, k * kHop - kMaxLag, k * kHop + kWindow - kMinLag) >= kMinSpeech;
  const int64_t count = std::clamp<int64_t>(std::min<int64_t>(threads, windows / kMinWindowsPerWorker), 1, 64);
  std::vector<std::optional<TrackWindow>> windows_of(static_cast<size_t>(count));
  for (auto& w : windows_of) {
    PV_TRY(TrackWindow window, TrackWindow::open(call));
    w.emplace(std::move(window));
  }
  // Estimate k sums windows k - kGroup + 1 .. k; each worker recomputes the windows before its first.
  std::vector<std::optional<DelayEstimate>> found(static_cast<size_t>(windows));
  std::vector<Result<void>> done(static_cast<size_t>(count));
  auto work = [&](int64_t w) {
    const int64_t k0 = windows * w / count, k1 = windows * (w + 1) / count;
    Analyser an;
    TrackWindow& window = *windows_of[size_t(w)];
    std::vector<Spectrum> ring(kGroup);
    std::vector<bool> ring_active(kGroup, false);
    for (int64_t k = std::max<int64_t>(0, k0 - kGroup + 1); k < k1; ++k) {
      const size_t slot = size_t(k % kGroup);
      ring_active[slot] = active[size_t(k)];
      if (active[size_t(k)]) {
        const int64_t t = k * kHop;
        auto c = window.get(t - kMaxLag, t + kWindow - kMinLag);
        if (!c.ok()) {
          done[size_t(w)] = c.take_error();
          return;
        }
        an.cross(mic, t, *c, ring[slot]);
      }
      if (k < k0 || k < kGroup - 1) continue;
      int heard = 0;
      Spectrum sum(kFft / 2 + 1, {0.0f, 0.0f});
      for (int64_t j = k - kGroup + 1; j <= k; ++j) {  // in time order, whatever the worker
        if (!ring_active[size_t(j % kGroup)]) continue;
        ++heard;
        const Spectrum& s = ring[size_t(j % kGroup)];
        for (int b = kLowBin; b <= kHighBin; ++b) sum[size_t(b)] += s[size_t(b)];
      }
      if (heard >= kMinActive)
        found[size_t(k)] = an.peak(sum, uint64_t((k - kGroup + 1) * kHop) + kSupport, min_delay);
    }
  };
  run_parallel(size_t(count), [&](size_t w) { work(int64_t(w)); });
  for (auto& d : done)
    if (!d.ok()) return d.take_error();
  std::vector<DelayEstimate> out;
  for (auto& f : found)
    if (f) out.push_back(*f);
  return out;
}

EchoAlignment track_echo_delays(std::span<const DelayEstimate> estimates) {
  std::vector<DelayEstimate> strong;
  for (const auto& e : estimates)
    if (e.strength >= kMinStrength) strong.push_back(e);
  std::vector<std::vector<DelayEstimate>> runs;  // each segment's estimates
  std::vector<DelayEstimate> pending;
  auto agree = [](const std::vector<DelayEstimate>& v) {
    if (v.size() < size_t(kAgree)) return false;
    double lo = 1e18, hi = -1e18;
    for (size_t i = v.size() - kAgree; i < v.size(); ++i) lo = std::min(lo, v[i].delay), hi = std::max(hi, v[i].delay);
    return hi - lo <= kTolerance;
  };
  for (const auto& e : strong) {
    if (!runs.empty()) {
      const auto& cur = runs.back();
      std::vector<double> recent;
      for (size_t i = cur.size() > kRecent ? cur.size() - kRecent : 0; i < cur.size(); ++i) recent.push_back(cur[i].delay);
      double predicted = median_of(recent);
      if (cur.size() >= 10 && cur.back().at - cur.front().at >= 30 * 16000) {
        const Line line = fit_line(cur);
        predicted = line.at(e.at);
      }
      if (std::abs(e.delay - predicted) <= kTolerance) {
        runs.back().push_back(e);
        pending.clear();
        continue;
      }
    }
    pending.push_back(e);
    if (agree(pending)) {
      runs.emplace_back(pending.end() - kAgree, pending.end());
      pending.clear();
    }
  }
  EchoAlignment out;
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto& run = runs[i];
    EchoSegment seg;
    seg.from = i == 0 ? 0 : (runs[i - 1].back().at + run.front().at) / 2;
    seg.seen = std::max<uint64_t>(seg.from, run.front().at > kSupport ? run.front().at - kSupport : 0);
    const Line line = fit_line(run);
    const double span = double(run.back().at - run.front().at);
    if (std::abs(line.b) * span >= kMinDrift) {
      seg.delay = line.at(seg.from);
      seg.rate = line.b;
    } else {
      std::vector<double> d;
      for (const auto& e : run) d.push_back(e.delay);
      seg.delay = std::round(median_of(d));
    }
    if (!out.segments.empty()) {
      const EchoSegment& prev = out.segments.back();
      if (prev.rate == 0 && seg.rate == 0 && std::abs(prev.delay - seg.delay) <= kTolerance) continue;
    }
    out.segments.push_back(seg);
  }
  return out;
}

Result<EchoAlignment> find_echo_alignment(std::span<const float> mic, const std::filesystem::path& call,
                                          std::span<const SpeechRange> call_speech, int threads,
                                          int64_t min_delay) {
  PV_TRY(std::vector<DelayEstimate> estimates, estimate_echo_delays(mic, call, call_speech, threads, min_delay));
  return track_echo_delays(estimates);
}

}  // namespace parlavine::transcription
