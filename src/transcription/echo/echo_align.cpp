#include "transcription/echo/echo_align.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <array>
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
constexpr uint64_t kAgreeSpan = 20 * 16000;
constexpr double kAgreeRate = 1e-3;  // how far apart estimates a second apart may agree: a drift of 1000 ppm
constexpr size_t kRecent = 8;
// A run is followed along the line through its estimates of the last 20 s, once it has six over 5 s; a
// drift beyond 2000 ppm is no clock's.
constexpr uint64_t kFollowSpan = 20 * 16000;
constexpr size_t kMinFollow = 6;
constexpr uint64_t kMinFollowSpan = 5 * 16000;
constexpr double kMaxRate = 2e-3;
// A run whose delay bends is split into lines: where a line is more than 6 samples off the median of the
// estimates of some 10 s and two lines leave half its error, at most four times over, each line over 10
// estimates at least.
constexpr uint64_t kBendSpan = 10 * 16000;
constexpr double kBendFit = 6;
constexpr size_t kMinBendPoints = 10;
constexpr int kMaxBends = 4;
constexpr double kBendGain = 0.5;  // two lines leave at most half the error of one
// A recording too short for three estimates that share no window gets one from all its windows.
constexpr uint64_t kShortRecording = 16 * 16000;
// A jump is placed within 4 s of where the tracker put it, on a 20 ms edge, where the microphone stops
// following the call at the delay before and follows it at the delay after.
constexpr uint64_t kJumpSearch = 4 * 16000;
constexpr uint64_t kJumpFrame = 320;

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

// The estimates of `run` from sample `from` on.
std::vector<DelayEstimate> latest(const std::vector<DelayEstimate>& run, uint64_t from) {
  auto it = std::lower_bound(run.begin(), run.end(), from, [](const DelayEstimate& e, uint64_t t) { return e.at < t; });
  return std::vector<DelayEstimate>(it, run.end());
}

// Whether `line` stays within kBendFit of the estimates of `run` everywhere: the median residual of every
// kBendSpan.
bool follows(const std::vector<DelayEstimate>& run, const Line& line) {
  for (size_t i = 0; i < run.size();) {
    std::vector<double> off;
    size_t j = i;
    for (; j < run.size() && run[j].at < run[i].at + kBendSpan; ++j) off.push_back(run[j].delay - line.at(run[j].at));
    if (off.size() >= 3 && std::abs(median_of(off)) > kBendFit) return false;
    i = j;
  }
  return true;
}

// The lines of a run, split where the delay bends (a buffer that creeps and settles): at the estimate that
// leaves the least squared error on two lines, again on each side while a side is no one line.
void split_at_bends(const std::vector<DelayEstimate>& run, int depth, std::vector<std::vector<DelayEstimate>>& out) {
  const Line line = fit_line(run);
  if (depth == 0 || run.size() < 2 * kMinBendPoints || follows(run, line)) {
    out.push_back(run);
    return;
  }
  // Prefix sums of t, d, t², t·d, d² (t from the run's start) give each side's least-squares error.
  const size_t n = run.size();
  std::vector<std::array<double, 5>> sum(n + 1, {0, 0, 0, 0, 0});
  for (size_t i = 0; i < n; ++i) {
    const double t = double(run[i].at - run.front().at), d = run[i].delay;
    sum[i + 1] = {sum[i][0] + t, sum[i][1] + d, sum[i][2] + t * t, sum[i][3] + t * d, sum[i][4] + d * d};
  }
  auto error = [&](size_t a, size_t b) {
    const double m = double(b - a), st = sum[b][0] - sum[a][0], sd = sum[b][1] - sum[a][1];
    const double stt = sum[b][2] - sum[a][2], std_ = sum[b][3] - sum[a][3], sdd = sum[b][4] - sum[a][4];
    const double vt = stt - st * st / m, cov = std_ - st * sd / m, vd = sdd - sd * sd / m;
    return vt > 0 ? vd - cov * cov / vt : vd;
  };
  size_t best = kMinBendPoints;
  for (size_t k = kMinBendPoints; k + kMinBendPoints <= n; ++k)
    if (error(0, k) + error(k, n) < error(0, best) + error(best, n)) best = k;
  if (error(0, best) + error(best, n) > kBendGain * error(0, n)) {  // the estimates' spread, not a bend
    out.push_back(run);
    return;
  }
  split_at_bends({run.begin(), run.begin() + long(best)}, depth - 1, out);
  split_at_bends({run.begin() + long(best), run.end()}, depth - 1, out);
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
  // The pending estimates of the last kAgreeSpan that agree with the last one (as far as a drift takes them
  // apart), when kAgree of them share no window.
  auto agree = [](const std::vector<DelayEstimate>& v) {
    std::vector<DelayEstimate> with;
    for (const auto& e : v)
      if (e.at + kAgreeSpan >= v.back().at &&
          std::abs(e.delay - v.back().delay) <= kTolerance + kAgreeRate * double(v.back().at - e.at))
        with.push_back(e);
    int apart = 0;
    uint64_t next = 0;
    for (const auto& e : with)
      if (e.at >= next) ++apart, next = e.at + kGroup * kHop;
    return apart >= kAgree ? with : std::vector<DelayEstimate>{};
  };
  for (const auto& e : strong) {
    if (!runs.empty()) {
      const auto& cur = runs.back();
      std::vector<double> recent;
      for (size_t i = cur.size() > kRecent ? cur.size() - kRecent : 0; i < cur.size(); ++i) recent.push_back(cur[i].delay);
      double predicted = median_of(recent);
      // Once the run has a slope, the delay is followed along it, across the call's pauses too.
      const std::vector<DelayEstimate> last = latest(cur, cur.back().at > kFollowSpan ? cur.back().at - kFollowSpan : 0);
      if (last.size() >= kMinFollow && last.back().at - last.front().at >= kMinFollowSpan) {
        Line line = fit_line(last);
        if (std::abs(line.b) <= kMaxRate) predicted = line.at(e.at);
      }
      if (std::abs(e.delay - predicted) <= kTolerance) {
        runs.back().push_back(e);
        pending.clear();
        continue;
      }
    }
    pending.push_back(e);
    if (std::vector<DelayEstimate> run = agree(pending); !run.empty()) {
      runs.push_back(std::move(run));
      pending.clear();
    }
  }
  std::vector<std::vector<DelayEstimate>> lines;
  std::vector<bool> bend;  // the line goes on from a bend of the run before it
  for (const auto& run : runs) {
    const size_t first = lines.size();
    split_at_bends(run, kMaxBends, lines);
    bend.resize(lines.size(), true);
    bend[first] = false;
  }
  EchoAlignment out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& run = lines[i];
    EchoSegment seg;
    seg.from = i == 0 ? 0 : bend[i] ? run.front().at : (lines[i - 1].back().at + run.front().at) / 2;
    seg.seen = bend[i] ? seg.from : std::max<uint64_t>(seg.from, run.front().at > kSupport ? run.front().at - kSupport : 0);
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

namespace {

// One estimate from every window of a recording too short for the tracker: the windows where the call speaks,
// summed; none when there is none or the recording is shorter than a window.
Result<std::optional<DelayEstimate>> estimate_short(std::span<const float> mic, const std::filesystem::path& call,
                                                    std::span<const SpeechRange> call_speech, int64_t min_delay) {
  if (mic.size() < uint64_t(kWindow)) return std::optional<DelayEstimate>{};
  const int64_t windows = int64_t((mic.size() - kWindow) / kHop) + 1;
  PV_TRY(TrackWindow window, TrackWindow::open(call));
  Analyser an;
  Spectrum one, sum(kFft / 2 + 1, {0.0f, 0.0f});
  int heard = 0;
  for (int64_t k = 0; k < windows; ++k) {
    const int64_t t = k * kHop;
    if (overlap(call_speech, t - kMaxLag, t + kWindow - kMinLag) < kMinSpeech) continue;
    PV_TRY(const float* c, window.get(t - kMaxLag, t + kWindow - kMinLag));
    an.cross(mic, t, c, one);
    for (int b = kLowBin; b <= kHighBin; ++b) sum[size_t(b)] += one[size_t(b)];
    ++heard;
  }
  if (heard == 0) return std::optional<DelayEstimate>{};
  return std::optional<DelayEstimate>(an.peak(sum, mic.size() / 2, min_delay));
}

// Each jump of the delay moved to where the sound shows it.
Result<void> place_jumps(std::span<const float> mic, const std::filesystem::path& call, EchoAlignment& alignment) {
  std::optional<TrackWindow> window;
  auto& segs = alignment.segments;
  for (size_t i = 1; i < segs.size(); ++i) {
    const EchoSegment& before = segs[i - 1];
    EchoSegment& seg = segs[i];
    if (std::abs(echo_delay_at(alignment, seg.from - 1) - seg.delay) <= kTolerance) continue;  // no jump
    const uint64_t lo = std::max(before.from, seg.from > kJumpSearch ? seg.from - kJumpSearch : 0);
    const uint64_t hi = std::min<uint64_t>({seg.from + kJumpSearch, i + 1 < segs.size() ? segs[i + 1].from : UINT64_MAX,
                                            uint64_t(mic.size())});
    if (hi <= lo + kJumpFrame) continue;
    if (!window) {
      PV_TRY(TrackWindow w, TrackWindow::open(call));
      window.emplace(std::move(w));
    }
    const auto d_old = int64_t(std::lround(before.delay + before.rate * double(seg.from - before.from)));
    const auto d_new = int64_t(std::lround(seg.delay));
    const int64_t first = int64_t(lo) - std::max(d_old, d_new), last = int64_t(hi) - std::min(d_old, d_new);
    PV_TRY(const float* c, window->get(first, last));
    // Where the microphone stops following the call at the old delay and follows it at the new one.
    double run = 0, best = 0;
    uint64_t at = seg.from;
    for (uint64_t f = lo; f + kJumpFrame <= hi; f += kJumpFrame) {
      for (uint64_t t = f; t < f + kJumpFrame; ++t) {
        const double m = mic[t];
        run += m * (c[int64_t(t) - d_old - first] - c[int64_t(t) - d_new - first]);
      }
      if (run > best) best = run, at = f + kJumpFrame;
    }
    if (best <= 0) at = lo;
    seg.delay += seg.rate * (double(at) - double(seg.from));
    seg.from = at;
    seg.seen = std::max(seg.seen, seg.from);
  }
  return {};
}

}  // namespace

Result<EchoAlignment> find_echo_alignment(std::span<const float> mic, const std::filesystem::path& call,
                                          std::span<const SpeechRange> call_speech, int threads,
                                          int64_t min_delay) {
  PV_TRY(std::vector<DelayEstimate> estimates, estimate_echo_delays(mic, call, call_speech, threads, min_delay));
  EchoAlignment alignment = track_echo_delays(estimates);
  if (alignment.segments.empty() && mic.size() < kShortRecording) {
    PV_TRY(std::optional<DelayEstimate> one, estimate_short(mic, call, call_speech, min_delay));
    // A call track that trails is left to a longer recording: in a few seconds it can't be told from the
    // user's own voice returned in the call.
    if (one && one->strength >= kMinStrength && one->delay >= 0)
      alignment.segments.push_back({0, std::round(one->delay), 0.0, 0});
  }
  PV_TRY_VOID(place_jumps(mic, call, alignment));
  return alignment;
}

}  // namespace parlavine::transcription
