#include "transcription/echo/echo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/parallel.h"
#include "base/wav.h"
#include "transcription/echo/echo_canceller.h"
#include "transcription/resample.h"
#include "transcription/echo/track_window.h"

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
constexpr size_t kWidenFrames = 8000 / F;         // 0.5 s
constexpr uint64_t kMinCutPiece = 12800;          // 0.8 s
constexpr size_t kMinVoiceFrames = 3200 / F;      // 0.2 s
// Blocks: a minute each (a last one under half a minute joins the one before), each canceller first hearing
// the minute before its block (a canceller of 256 ms takes that long to reach its steady depth). One whose
// warm-up heard less than kLearnFrames of the call's speech (the first block, or after a quiet stretch) first
// hears the call's next speech: at least 8 s from the call's first speaking frame, and on until it has heard
// kLearnFrames of it, 30 s at most.
constexpr size_t kBlockFrames = 60 * 16000 / F;
constexpr size_t kWarmupFrames = 60 * 16000 / F;
constexpr size_t kMinFirstFrames = 8 * 16000 / F;
constexpr size_t kMaxFirstFrames = 30 * 16000 / F;
// The call is fed to the canceller so that its echo comes 50 ms after it, well inside the filter's span.
constexpr double kEchoLead = 800;
// Until the canceller has heard 4 s of the call's speech, or of its other sound (music, noise) 10 dB over the
// quietest microphone frame it has heard, it is still learning the room: there a frame is also echo when the
// microphone is no louder than 3 dB over the echo the call's level predicts.
constexpr size_t kLearnFrames = 4 * 16000 / F;
constexpr double kLearnMargin = 2.0;
constexpr double kHeardOverFloor = 10.0;
// After, what is left is echo when the residual is no louder than 6 dB over the residual echo the call's level
// predicts (its gain taken where the canceller took 3 dB or more); and a frame is echo only when the
// microphone holds no more than 10 dB over the echo predicted.
constexpr double kResidualMargin = 4.0;
constexpr double kCancelledRatio = 0.5;
constexpr double kEchoMargin = 10.0;
constexpr double kDecay = 0.912;  // per frame: a room's echo dying away at 20 dB a second
constexpr size_t kFloorFrames = 30 * 16000 / F;
constexpr double kMinFloor = 1e-10;  // -100 dBFS
constexpr size_t kGainFrames = 60 * 16000 / F;
// While the canceller learns, the echo's gain takes its first 0.5 s of played frames as they are, and then no
// frame over 6 dB above it: that is the user speaking over the call.
constexpr size_t kFirstGainFrames = 8000 / F;
constexpr double kGainGate = 4.0;
// The check of the lined-up call against the call as it is: a stretch of up to 12 s from the first speech of
// the call in a segment, judged from its fifth second on (a shorter one from its middle on); a segment shorter
// than a second is not lined up.
constexpr size_t kCheckFrames = 12 * 16000 / F;
constexpr size_t kCheckSkipFrames = 4 * 16000 / F;
constexpr size_t kMinCheckFrames = 16000 / F;
// The user's voice is looked for in the call track over 30 s (the user may not speak in the first twelve). It
// is a copy: of what cancelling it takes away, at least a quarter comes from frames it took 6 dB from.
constexpr size_t kLongCheckFrames = 30 * 16000 / F;
constexpr double kDeepShare = 0.25;
constexpr double kSame = 0.9;     // what a lined-up call may take away under the call as it is, and be kept
constexpr double kBetter = 1.25;  // what a trailing call lined up must take away over the call as it is
// The user's voice returned lined up may take a little less than the microphone as it is, which holds the
// same delay within the filter's span and learns it as fast: the copy is told by the deep cut.
constexpr double kSameReturned = 0.8;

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

// The call as fed to the canceller: at microphone sample t, the call track's sample t - shift(t), where
// shift = delay - kEchoLead on a lined-up segment and 0 where the call is fed as it is; nothing on a muted one.
struct FeedSegment {
  uint64_t from = 0;
  double shift = 0, rate = 0;
  bool muted = false;
};
using Feed = std::vector<FeedSegment>;

// The segment of `feed` (in order of `from`) at microphone sample t: the last that starts at or before it, else
// the first.
size_t segment_index(const Feed& feed, uint64_t t) {
  auto it = std::upper_bound(feed.begin(), feed.end(), t, [](uint64_t v, const FeedSegment& s) { return v < s.from; });
  return it == feed.begin() ? 0 : size_t(it - feed.begin()) - 1;
}

const FeedSegment& segment_at(const Feed& feed, uint64_t t) { return feed[segment_index(feed, t)]; }

// segment_at for samples asked for mostly in order: found from the segment of the sample asked for before.
class SegmentCursor {
 public:
  const FeedSegment& at(const Feed& feed, uint64_t t) {
    while (i_ + 1 < feed.size() && feed[i_ + 1].from <= t) ++i_;
    while (i_ > 0 && feed[i_].from > t) --i_;
    return feed[i_];
  }

 private:
  size_t i_ = 0;
};

// The call track's sample that `seg` feeds at microphone sample t.
double position(const FeedSegment& seg, uint64_t t) { return double(t) - (seg.shift + seg.rate * double(t - seg.from)); }

double position(const Feed& feed, uint64_t t) { return position(segment_at(feed, t), t); }

// A windowed sinc of 32 taps at 512 fractional positions: the call between two of its samples.
constexpr int kTaps = 32, kPhases = 512;
struct SincTable {
  std::array<std::array<float, kTaps>, kPhases + 1> taps{};
  SincTable() {
    for (int p = 0; p <= kPhases; ++p) {
      const double frac = double(p) / kPhases;
      double sum = 0;
      for (int k = 0; k < kTaps; ++k) {
        const double d = double(k - kTaps / 2 + 1) - frac;
        const double w = 0.5 + 0.5 * std::cos(M_PI * d / (kTaps / 2 + 0.5));
        const double v = std::abs(d) < 1e-12 ? 1.0 : std::sin(M_PI * d) / (M_PI * d);
        taps[size_t(p)][size_t(k)] = float(v * w);
        sum += v * w;
      }
      for (auto& t : taps[size_t(p)]) t = float(t / sum);
    }
  }
};
const SincTable& sinc_table() {
  static const SincTable table;
  return table;
}

// The call as fed, frame by frame: streamed from the call track (frames asked for in order; a frame further
// back reads the track again), each sample between two of the call's by the sinc table. A window that a
// segment's start moves back (a jump of the delay) is served from what is held.
class FedCall {
 public:
  static Result<FedCall> open(const std::filesystem::path& call, const Feed& feed) {
    double back = 0;
    for (size_t i = 1; i < feed.size(); ++i)
      back = std::max(back, position(feed, feed[i].from - 1) - position(feed, feed[i].from));
    PV_TRY(TrackWindow window, TrackWindow::open(call, int64_t(std::ceil(back)) + 2 * kTaps + int64_t(F)));
    return FedCall(std::move(window), feed);
  }

  // Frame g of the fed call as 16-bit samples.
  Result<void> frame(size_t g, int16_t* out) {
    const uint64_t a = g * F;
    double p[F];
    double lo = 1e300, hi = -1e300;
    bool any = false;
    for (size_t i = 0; i < F; ++i) {
      const FeedSegment& seg = cursor_.at(feed_, a + i);
      if (seg.muted) {
        p[i] = NAN;
        continue;
      }
      p[i] = position(seg, a + i);
      lo = std::min(lo, p[i]), hi = std::max(hi, p[i]);
      any = true;
    }
    if (!any) {
      std::fill(out, out + F, int16_t(0));
      return {};
    }
    const int64_t first = int64_t(std::floor(lo)) - kTaps, last = int64_t(std::ceil(hi)) + kTaps;
    PV_TRY(const float* call, window_.get(first, last));
    const SincTable& table = sinc_table();
    for (size_t i = 0; i < F; ++i) {
      if (std::isnan(p[i])) {
        out[i] = 0;
        continue;
      }
      const double q = p[i] - double(first), base = std::floor(q);
      const int phase = int(std::lround((q - base) * kPhases));
      const int64_t j = int64_t(base) + (phase == kPhases ? 1 : 0);
      float v;
      if (phase == 0 || phase == kPhases) {
        v = call[j];
      } else {
        const auto& h = table.taps[size_t(phase)];
        const float* x = call + (j - kTaps / 2 + 1);
        v = 0;
        for (int k = 0; k < kTaps; ++k) v += h[size_t(k)] * x[k];
      }
      out[i] = wav::float_to_pcm16(v);
    }
    return {};
  }

 private:
  FedCall(TrackWindow window, Feed feed) : window_(std::move(window)), feed_(std::move(feed)) {}
  TrackWindow window_;
  Feed feed_;
  SegmentCursor cursor_;
};

// What the canceller made of one frame of a block.
struct FrameResult {
  double mic = 0, residual = 0, call = 0;  // mean squares (the call as fed); residual = mic where nothing was taken
  bool loud = false;                       // the call louder than kSilentLevel in the frame
  bool learning = false;                   // the canceller had heard less than kLearnFrames of the call
  const int16_t* cleaned = nullptr;        // the frame without the echo, when the canceller took some away
};

// The canceller hears the frames [w0, f1) in order and each frame it cancels right after the ones before it;
// `seen(g, result)` gets every frame from f0 on. It skips the frames where nothing was played within the
// filter's span; when playing starts again it first hears the skipped frames of that span (their output
// thrown away), so that its far-end history is the call just before, not the call before the pause. The fed
// call is read from frame r0 (a filter's span before w0, so that the warm-up knows what was played);
// `mic_frame(g, out)` gives the microphone's frame g; `speech[g]` whether the fed call speaks in frame g.
// `heard`: the frames of the call the canceller heard before (its speech, or its sound kHeardOverFloor over the
// quietest microphone frame heard); answers those it has heard after.
template <typename MicFrame, typename Seen>
Result<size_t> cancel_frames(EchoCanceller& canceller, FedCall& fed, std::span<const uint8_t> speech, size_t r0,
                             size_t w0, size_t f0, size_t f1, size_t heard, MicFrame&& mic_frame, Seen&& seen) {
  constexpr size_t kRing = kSpanFrames + 1;
  std::vector<std::array<int16_t, F>> played(kRing);
  int16_t m[F], res[F];
  size_t last_loud = SIZE_MAX, next_heard = w0;
  double floor = INFINITY;  // the quietest microphone frame heard
  for (size_t g = r0; g < f1; ++g) {
    int16_t* c = played[g % kRing].data();
    PV_TRY_VOID(fed.frame(g, c));
    FrameResult r;
    r.call = mean_square(c);
    if (r.call > kSilentLevel) last_loud = g;
    r.loud = last_loud == g;
    r.learning = heard < kLearnFrames;
    if (g >= f0) {
      mic_frame(g, m);
      r.mic = r.residual = mean_square(m);
    }
    if (g >= w0 && last_loud != SIZE_MAX && g - last_loud < kSpanFrames) {
      for (size_t h = std::max(next_heard, g > kSpanFrames ? g - kSpanFrames : 0); h < g; ++h) {
        mic_frame(h, m);
        canceller.cancel(m, played[h % kRing], res);
      }
      mic_frame(g, m);
      floor = std::min(floor, mean_square(m));
      canceller.cancel(m, std::span<const int16_t>(c, F), res);
      next_heard = g + 1;
      heard += (g < speech.size() && speech[g]) || r.call > std::max(kHeardOverFloor * floor, kSilentLevel);
      // A frame the canceller made louder held no echo it could take away: the microphone stays as it was.
      const double residual = mean_square(res);
      if (g >= f0 && residual <= r.mic) {
        r.residual = residual;
        r.cleaned = res;
      }
    }
    if (g >= f0) seen(g, r);
  }
  return heard;
}

// Whether the fed call speaks in each microphone frame.
std::vector<uint8_t> fed_speech(const Feed& feed, std::span<const SpeechRange> call_speech, size_t frames) {
  std::vector<uint8_t> out(frames, 0);
  SegmentCursor cursor;
  for (size_t g = 0; g < frames; ++g) {
    const double p = position(cursor.at(feed, g * F + F / 2), g * F + F / 2);
    if (p < 0) continue;
    auto it = std::upper_bound(call_speech.begin(), call_speech.end(), uint64_t(p),
                               [](uint64_t v, const SpeechRange& r) { return v < r.first; });
    out[g] = it != call_speech.begin() && uint64_t(p) < std::prev(it)->second;
  }
  return out;
}

// What a lined-up segment takes away against the call fed as it is, over a stretch where the segment was first
// found: the energy each takes out of the microphone, and of the lined-up's the part taken where it exceeds
// everything the call played within the filter's span.
struct Taken {
  double lined_up = 0, as_is = 0, louder = 0;
  double deep = 0;  // of the lined-up's, what it took from frames it took at least 6 dB from
};

Result<Taken> compare_feeds(std::span<const float> mic, const std::filesystem::path& call, const Feed& lined_up,
                            size_t from, size_t to, size_t skip, std::span<const uint8_t> speech) {
  Taken t;
  const Feed as_is{FeedSegment{}};
  for (int which = 0; which < 2; ++which) {
    const Feed& feed = which == 0 ? lined_up : as_is;
    PV_TRY(FedCall fed, FedCall::open(call, feed));
    EchoCanceller canceller;
    double& taken = which == 0 ? t.lined_up : t.as_is;
    std::vector<double> played(kSpanFrames, 0.0);
    PV_TRY_VOID(cancel_frames(
        canceller, fed, speech, from, from, from, to, 0, [&](size_t g, int16_t* out) { frame_pcm(mic, g, out); },
        [&](size_t g, const FrameResult& r) {
          played[g % kSpanFrames] = r.call;
          if (g < from + skip) return;
          const double took = r.mic - r.residual;
          taken += took;
          if (which == 0 && r.residual < kVoiceRatio * r.mic) t.deep += took;
          if (which == 0 && took > *std::max_element(played.begin(), played.end())) t.louder += took;
        }));
  }
  return t;
}

// Which of the two tracks is cleaned of the other's sound.
enum class Direction {
  kCallInMic,   // the call's echo out of the microphone
  kMicInCall,   // the user's own voice out of the call track
};

// The feed: each segment of the alignment lined up, unless it cancels less than the far track as it is, or it
// would take away a sound louder than the far track held (the sound is the near track's own: in the
// microphone, the user's voice returned in the call, a sidetone or the other side's speakerphone; in the
// call track, the other side's voice that the microphone heard as echo). The call's echo that a trailing
// call can't reach is cancelled from the call as it is, where a segment is not lined up; the user's voice is
// taken out of the call track only where it comes after the microphone (muted elsewhere). The segments are
// compared on `threads` workers.
Result<Feed> choose_feed(std::span<const float> near, const std::filesystem::path& far, const EchoAlignment& alignment,
                         std::span<const SpeechRange> speech_ranges, size_t frames, Direction direction, int threads) {
  const bool returned = direction == Direction::kMicInCall;
  if (alignment.segments.empty()) return Feed{FeedSegment{0, 0.0, 0.0, returned}};
  Feed lined_up;
  for (const auto& s : alignment.segments) lined_up.push_back({s.from, s.delay - kEchoLead, s.rate});
  const std::vector<uint8_t> speech = fed_speech(lined_up, speech_ranges, frames);
  // The stretch each segment is checked over, [from, to), judged from `skip` frames in; a segment that goes on
  // where the one before ends (a delay that bends) is taken as that one.
  const size_t count = alignment.segments.size();
  auto continues = [&](size_t j) {
    return j > 0 && std::abs(echo_delay_at(alignment, alignment.segments[j].from - 1) - alignment.segments[j].delay) <= 2;
  };
  struct Check {
    size_t from = 0, to = 0, skip = 0;
    bool joins = false;
  };
  std::vector<Check> check(count);
  std::vector<size_t> checked;
  for (size_t i = 0; i < count; ++i) {
    const EchoSegment& s = alignment.segments[i];
    if (continues(i)) {
      check[i].joins = true;
      continue;
    }
    size_t next = i + 1;
    while (next < count && continues(next)) ++next;
    const size_t end = next < count ? alignment.segments[next].from / F : frames;
    const size_t from = std::min(s.seen / F, end), to = std::min(end, from + (returned ? kLongCheckFrames : kCheckFrames));
    check[i] = {from, to, std::min(kCheckSkipFrames, (to - from) / 2)};
    if ((!returned || s.delay > 0) && to >= from + kMinCheckFrames) checked.push_back(i);
  }
  std::vector<std::optional<Result<Taken>>> taken(count);
  std::atomic<size_t> next{0};
  run_parallel(std::clamp<size_t>(size_t(std::max(threads, 1)), 1, std::max<size_t>(checked.size(), 1)), [&](size_t) {
    for (size_t k; (k = next.fetch_add(1)) < checked.size();) {
      const Check& c = check[checked[k]];
      taken[checked[k]].emplace(compare_feeds(near, far, lined_up, c.from, c.to, c.skip, speech));
    }
  });
  Feed out;
  for (size_t i = 0; i < count; ++i) {
    const EchoSegment& s = alignment.segments[i];
    if (check[i].joins) {
      out.push_back(out.back().shift == 0 && out.back().rate == 0 ? FeedSegment{s.from, 0.0, 0.0, out.back().muted}
                                                                   : lined_up[i]);
      continue;
    }
    bool keep = false;  // unchecked (too short to tell): the far track is fed as it is
    if (taken[i]) {
      if (!taken[i]->ok()) return taken[i]->take_error();
      const Taken t = taken[i]->value();
      const bool quieter = t.louder <= 0.5 * t.lined_up;
      // The user's voice returned is a copy: somewhere it goes clearly, not a little everywhere.
      if (returned) keep = t.lined_up >= kSameReturned * t.as_is && quieter && t.deep >= kDeepShare * t.lined_up;
      else keep = s.delay >= 0 ? t.lined_up >= kSame * t.as_is : t.lined_up > kBetter * t.as_is && quieter;
    }
    out.push_back(keep ? lined_up[i] : FeedSegment{s.from, 0.0, 0.0, returned});
  }
  return out;
}

// One block of frames [f0, f1): its canceller first hears the frames [w0, f0) (`before` holds the microphone
// as it was there), then cancels its block. The fed call starts at frame r0, a filter's span before w0, so
// that the warm-up knows what was played. The block's frames from `tail` on are the next block's warm-up:
// they are written into the microphone only once that block has copied them.
struct Block {
  size_t f0 = 0, f1 = 0, w0 = 0, r0 = 0, tail = 0;
  size_t pre0 = 0, pre1 = 0;  // the frames its canceller hears first, when the warm-up heard too little
  std::vector<int16_t> before, tail_pcm;  // 16-bit frames, as the canceller hears them
  std::vector<uint8_t> tail_cleaned;       // the tail's frames the canceller cleaned
  bool copied = false, tail_ready = false;  // under the blocks' mutex
  Result<void> done;
};

// The median of the values added over the last `span` frames.
class RunningMedian {
 public:
  explicit RunningMedian(size_t span) : span_(span) {}
  void add(size_t frame, double v) {
    window_.emplace_back(frame, v);
    (low_.empty() || v <= *low_.rbegin() ? low_ : high_).insert(v);
    balance();
  }
  double median(size_t frame) {
    while (!window_.empty() && window_.front().first + span_ <= frame) {
      const double v = window_.front().second;
      window_.pop_front();
      if (auto it = low_.find(v); it != low_.end()) low_.erase(it);
      else high_.erase(high_.find(v));
      balance();
    }
    return low_.empty() ? 0.0 : *low_.rbegin();
  }
  size_t size() const { return window_.size(); }

 private:
  void balance() {
    while (low_.size() > high_.size() + 1) {
      high_.insert(*low_.rbegin());
      low_.erase(std::prev(low_.end()));
    }
    while (high_.size() > low_.size()) {
      low_.insert(*high_.begin());
      high_.erase(high_.begin());
    }
  }
  size_t span_;
  std::deque<std::pair<size_t, double>> window_;
  std::multiset<double> low_, high_;  // the lower half (with the median) and the upper half
};

// What the blocks measured of a frame, kept for the classes.
struct Level {
  float mic = 0, residual = 0, call = 0;
  bool loud = false, learning = false;
};

// A frame's levels as they are judged, frame after frame: over 100 ms (the two frames each side), the call's
// level the loudest of the filter's span, falling off after as a room's echo dies away, and the noise floor
// the quietest residual of the last 30 s.
struct Judged {
  double mic = 0, residual = 0, envelope = 0, floor = 0;
  bool playing = false;  // a played frame is still within the filter's span
};

class Judge {
 public:
  explicit Judge(std::span<const Level> levels) : levels_(levels) {}

  Judged next() {
    const size_t f = f_++, n = levels_.size();
    Judged j;
    const size_t from = f > kSmoothFrames ? f - kSmoothFrames : 0, to = std::min(n - 1, f + kSmoothFrames);
    for (size_t g = from; g <= to; ++g) j.mic += levels_[g].mic, j.residual += levels_[g].residual;
    j.mic /= double(to - from + 1);
    j.residual /= double(to - from + 1);
    if (levels_[f].loud) last_loud_ = f;
    j.playing = last_loud_ != SIZE_MAX && f - last_loud_ < kSpanFrames;
    double hold = 0;
    for (size_t g = f + 1 > kSpanFrames ? f + 1 - kSpanFrames : 0; g <= f; ++g) hold = std::max(hold, double(levels_[g].call));
    tail_ = std::max(hold, tail_ * kDecay);
    j.envelope = tail_;
    while (!quietest_.empty() && quietest_.back().second >= j.residual) quietest_.pop_back();
    quietest_.emplace_back(f, j.residual);
    while (quietest_.front().first + kFloorFrames < f) quietest_.pop_front();
    j.floor = std::max(quietest_.front().second, kMinFloor);
    return j;
  }

 private:
  std::span<const Level> levels_;
  size_t f_ = 0, last_loud_ = SIZE_MAX;
  double tail_ = 0;
  std::deque<std::pair<size_t, double>> quietest_;  // the running minimum of the residual
};

// The class of every frame from the levels the blocks measured. What the call can explain of a frame: of the
// microphone, its noise floor and the echo the call's level predicts; of the residual, the noise floor and
// the residual echo it predicts. The two gains from the call's level, to the echo and to the residual, are
// the medians over the last minute's frames where the call played (the residual's, those the learned
// cancellers took 3 dB from; the first block's also over the frames its canceller heard first). Every frame
// is judged from the frames before it (and the next two).
std::vector<EchoFrame> classify(std::span<const Level> levels, size_t first_heard) {
  const size_t frames = levels.size();
  RunningMedian to_echo(kGainFrames), to_residual(kGainFrames);
  auto add_residual = [&](size_t f, const Judged& j) {
    if (j.playing && j.envelope > kSilentLevel && !levels[f].learning && j.residual <= kCancelledRatio * j.mic)
      to_residual.add(f, std::max(j.residual - j.floor, 0.0) / j.envelope);
  };
  Judge first(levels);
  for (size_t f = 0; f < std::min(first_heard, frames); ++f) add_residual(f, first.next());
  Judge judge(levels);
  std::vector<EchoFrame> out(frames, EchoFrame::kUnclear);
  for (size_t f = 0; f < frames; ++f) {
    const Judged j = judge.next();
    const double echo_prior = to_echo.median(f);
    const bool known = !levels[f].learning;
    if (j.playing && j.envelope > kSilentLevel) {
      const double gain = std::max(j.mic - j.floor, 0.0) / j.envelope;
      if (known || to_echo.size() < kFirstGainFrames || gain <= kGainGate * echo_prior) to_echo.add(f, gain);
    }
    if (f >= first_heard) add_residual(f, j);
    const double m = j.mic, r = j.residual, n = j.floor, echo = to_echo.median(f) * j.envelope;
    // While the canceller learns the room its residual says little: the echo is known by its level.
    const bool explained = known ? r <= kResidualMargin * (to_residual.median(f) * j.envelope + n)
                                 : m <= kLearnMargin * (echo + n);
    if (j.playing && m > 2 * n && m <= n + kEchoMargin * echo && (r <= kEchoRatio * m || explained))
      out[f] = EchoFrame::kEcho;
    else if (!explained && r > kSilentLevel && r >= kVoiceRatio * m)
      out[f] = EchoFrame::kVoice;
  }
  return out;
}

// In the call track, the other side's voice is as loud where the microphone holds its echo (loudspeakers) as
// the returned voice the levels predict, but no cancellation takes it away: a frame is the user's voice
// returned only where at least 6 dB of it (over 100 ms) went, else it is unclear.
void keep_what_stayed(std::vector<EchoFrame>& frames, std::span<const Level> levels) {
  for (size_t f = 0; f < frames.size(); ++f) {
    if (frames[f] != EchoFrame::kEcho) continue;
    double mic = 0, residual = 0;
    for (size_t g = f > kSmoothFrames ? f - kSmoothFrames : 0; g <= std::min(frames.size() - 1, f + kSmoothFrames); ++g)
      mic += levels[g].mic, residual += levels[g].residual;
    if (residual > kVoiceRatio * mic) frames[f] = EchoFrame::kUnclear;
  }
}

// The step's own lines in the log, after the step's name.
void step_note(Direction direction, const std::string& text) {
  log_line(std::string("[transcription] ") +
           (direction == Direction::kCallInMic ? "mic: echo cancellation: " : "call audio: the user's voice returned: ") +
           text);
}

// Why the call track can't be cancelled out of the microphone, read through once: empty when it holds sound.
Result<std::string> unusable_call(const std::filesystem::path& call) {
  PV_TRY(TrackReader16k reader, TrackReader16k::open(call));
  uint64_t samples = 0, not_numbers = 0;
  bool sound = false;
  std::vector<float> chunk(1 << 16);
  for (;;) {
    PV_TRY(size_t n, reader.read(chunk));
    for (size_t i = 0; i < n; ++i) {
      if (!std::isfinite(chunk[i])) ++not_numbers;
      else if (wav::float_to_pcm16(chunk[i]) != 0) sound = true;
    }
    samples += n;
    if (n < chunk.size()) break;
  }
  if (samples == 0) return std::string("the call track held no sound (it is empty)");
  if (not_numbers == samples) return std::string("the call track could not be used (none of its samples is a number)");
  if (!sound) return std::string("the call track held no sound (silent throughout)");
  return std::string();
}

// The far track's sound cancelled out of `mic` (the near track), as the header says for the call's echo.
Result<std::vector<EchoFrame>> cancel_echo(std::span<float> mic, const std::filesystem::path& call,
                                           std::span<const SpeechRange> call_speech, int threads, Direction direction) {
  const size_t frames = (mic.size() + F - 1) / F;
  if (frames == 0) return std::vector<EchoFrame>{};
  // The user's voice returned comes after the microphone's, never before: only those delays are searched, so
  // that the call's own echo in the microphone (loudspeakers) does not hide it.
  const int64_t min_delay = direction == Direction::kMicInCall ? 0 : kMinEchoDelay;
  PV_TRY(EchoAlignment alignment, find_echo_alignment(mic, call, call_speech, threads, min_delay));
  if (direction == Direction::kCallInMic && alignment.segments.empty()) {
    // No echo was found: the call may hold nothing to find it in, which the microphone's classes can't tell.
    PV_TRY(std::string why, unusable_call(call));
    if (!why.empty()) {
      step_note(direction, why + "; the microphone is kept as recorded");
      return std::vector<EchoFrame>(frames, EchoFrame::kUnclear);
    }
  }
  PV_TRY(Feed feed, choose_feed(mic, call, alignment, call_speech, frames, direction, threads));
  if (std::all_of(feed.begin(), feed.end(), [](const FeedSegment& s) { return s.muted; }))
    return std::vector<EchoFrame>(frames, EchoFrame::kUnclear);
  const std::vector<uint8_t> speech = fed_speech(feed, call_speech, frames);

  // The blocks and their warm-ups.
  std::vector<Block> blocks;
  for (size_t f0 = 0; f0 < frames; f0 += kBlockFrames) {
    Block b;
    b.f0 = f0;
    b.f1 = frames - f0 < kBlockFrames + kBlockFrames / 2 ? frames : f0 + kBlockFrames;
    b.w0 = f0 > kWarmupFrames ? f0 - kWarmupFrames : 0;
    if (std::count(speech.begin() + long(b.w0), speech.begin() + long(f0), 1) < long(kLearnFrames)) {
      b.pre0 = size_t(std::find(speech.begin() + long(b.w0), speech.begin() + long(b.f1), 1) - speech.begin());
      // A call that doesn't speak (music, a shared video): its sound from the warm-up on is what it has to learn.
      if (b.pre0 == b.f1) b.pre0 = b.w0;
      b.pre1 = b.pre0;
      for (size_t speaking = 0; b.pre1 < b.f1 && b.pre1 - b.pre0 < kMaxFirstFrames &&
                                (b.pre1 - b.pre0 < kMinFirstFrames || speaking < kLearnFrames);)
        speaking += speech[b.pre1++];
    }
    b.r0 = b.w0 > kSpanFrames ? b.w0 - kSpanFrames : 0;
    blocks.push_back(std::move(b));
    if (blocks.back().f1 == frames) break;
  }
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i].tail = i + 1 < blocks.size() ? blocks[i + 1].w0 : blocks[i].f1;

  std::vector<Level> levels(frames);
  std::vector<std::optional<FedCall>> fed_calls(blocks.size());
  for (auto& c : fed_calls) {  // everything that may fail on opening is done here
    PV_TRY(FedCall fed, FedCall::open(call, feed));
    c.emplace(std::move(fed));
  }
  std::mutex handoff;
  std::atomic<size_t> too_loud{0};  // frames the cancellers passed as they are
  auto write = [&](size_t g, const int16_t* pcm) {
    for (size_t i = 0; i < F && g * F + i < mic.size(); ++i) mic[g * F + i] = float(pcm[i]) / 32767.0f;
  };
  auto write_tail = [&](Block& b) {
    for (size_t g = b.tail; g < b.f1; ++g)
      if (b.tail_cleaned[g - b.tail]) write(g, b.tail_pcm.data() + (g - b.tail) * F);
    std::vector<int16_t>().swap(b.tail_pcm);
  };
  auto work_block = [&](size_t k) {
    Block& b = blocks[k];
    {
      // The warm-up's microphone, copied before the block before it writes its tail.
      std::lock_guard<std::mutex> lock(handoff);
      b.before.resize((b.f0 - b.w0) * F);
      for (size_t g = b.w0; g < b.f0; ++g) frame_pcm(mic, g, b.before.data() + (g - b.w0) * F);
      b.copied = true;
      if (k > 0 && blocks[k - 1].tail_ready) write_tail(blocks[k - 1]);
    }
    FedCall& fed = *fed_calls[k];
    b.tail_pcm.resize((b.f1 - b.tail) * F);
    b.tail_cleaned.assign(b.f1 - b.tail, 0);
    for (size_t g = b.tail; g < b.f1; ++g) frame_pcm(mic, g, b.tail_pcm.data() + (g - b.tail) * F);
    EchoCanceller canceller;
    auto mic_frame = [&](size_t g, int16_t* out) {
      if (g < b.f0)
        std::copy_n(b.before.data() + (g - b.w0) * F, F, out);
      else if (g >= b.tail)
        std::copy_n(b.tail_pcm.data() + (g - b.tail) * F, F, out);
      else
        frame_pcm(mic, g, out);
    };
    size_t heard = 0;
    if (b.pre1 > b.pre0) {
      auto first = cancel_frames(canceller, fed, speech, b.pre0 > kSpanFrames ? b.pre0 - kSpanFrames : 0, b.pre0,
                                 b.pre1, b.pre1, 0, mic_frame, [](size_t, const FrameResult&) {});
      if (!first.ok()) b.done = first.take_error();
      else heard = *first;
    }
    auto cancelled = !b.done.ok() ? Result<size_t>(size_t(0)) : cancel_frames(
        canceller, fed, speech, b.r0, b.w0, b.f0, b.f1, heard, mic_frame,
        [&](size_t g, const FrameResult& r) {
          levels[g] = {float(r.mic), float(r.residual), float(r.call), r.loud, r.learning};
          if (!r.cleaned) return;
          if (g < b.tail) {
            write(g, r.cleaned);
          } else {
            std::copy_n(r.cleaned, F, b.tail_pcm.data() + (g - b.tail) * F);
            b.tail_cleaned[g - b.tail] = 1;
          }
        });
    if (!cancelled.ok()) b.done = cancelled.take_error();
    too_loud += canceller.too_loud_frames();
    std::vector<int16_t>().swap(b.before);
    std::lock_guard<std::mutex> lock(handoff);
    if (k + 1 == blocks.size() || blocks[k + 1].copied) write_tail(b);
    else b.tail_ready = true;
  };
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < blocks.size();) work_block(k);
  };
  run_parallel(std::clamp<size_t>(size_t(std::max(threads, 1)), 1, blocks.size()), [&](size_t) { work(); });
  for (auto& b : blocks)
    if (!b.done.ok()) return b.done.take_error();
  if (too_loud > 0)
    step_note(direction, std::string(direction == Direction::kCallInMic ? "the microphone" : "the call track") +
                             " is at full scale (clipped) in places; there it is kept as recorded");
  std::vector<EchoFrame> classes = classify(levels, blocks[0].pre1);
  if (direction == Direction::kMicInCall) keep_what_stayed(classes, levels);
  return classes;
}

// cancel_echo, with running out of memory or threads (on any worker) answered as the step's error.
Result<std::vector<EchoFrame>> cancel_echo_told(std::span<float> near, const std::filesystem::path& far,
                                                std::span<const SpeechRange> call_speech, int threads,
                                                Direction direction) {
  try {
    return cancel_echo(near, far, call_speech, threads, direction);
  } catch (const std::bad_alloc&) {
    return make_error("not enough memory for the echo cancellation");
  } catch (const std::system_error& e) {
    return make_error("the echo cancellation couldn't start its workers", e.what());
  }
}

}  // namespace

Result<std::vector<EchoFrame>> cancel_call_echo(std::span<float> mic, const std::filesystem::path& call,
                                                std::span<const SpeechRange> call_speech, int threads) {
  return cancel_echo_told(mic, call, call_speech, threads, Direction::kCallInMic);
}

Result<std::vector<EchoFrame>> cancel_returned_voice(std::span<float> call, const std::filesystem::path& mic,
                                                     std::span<const SpeechRange> call_speech, int threads) {
  return cancel_echo_told(call, mic, call_speech, threads, Direction::kMicInCall);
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
