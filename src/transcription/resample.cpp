#include "transcription/resample.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/log.h"

namespace parlavine::transcription {
namespace {

constexpr int kTaps = 63;
constexpr int kCentre = 31;

std::array<float, kTaps> make_taps(uint32_t rate) {
  std::array<double, kTaps> h{};
  double fc = 7200.0 / double(rate);
  for (int i = 0; i < kTaps; ++i) {
    int n = i - kCentre;
    double v = n == 0 ? 2.0 * fc : std::sin(2.0 * M_PI * fc * n) / (M_PI * n);
    double w = 0.42 - 0.5 * std::cos(2.0 * M_PI * i / 62.0) + 0.08 * std::cos(4.0 * M_PI * i / 62.0);
    h[i] = v * w;
  }
  double sum = 0;
  for (int i = 0; i < kTaps; ++i) sum += h[i];
  std::array<float, kTaps> taps{};
  for (int i = 0; i < kTaps; ++i) taps[i] = float(h[i] / sum);
  return taps;
}

}  // namespace

Result<TrackReader16k> TrackReader16k::open(const std::filesystem::path& path) {
  PV_TRY(WavReader reader, WavReader::open(path));
  TrackReader16k r(std::move(reader));
  r.claimed_frames_ = r.reader_.frames();
  r.reader_.end_at_file_end();
  r.step_ = double(r.reader_.format().sample_rate) / 16000.0;
  r.taps_ = make_taps(r.reader_.format().sample_rate);
  return r;
}

uint64_t TrackReader16k::expected_samples() const { return uint64_t(double(reader_.frames_in_file()) / step_) + 1; }

// y[k - back]; zeros before the first frame. Four running sums, each over every fourth tap from the oldest
// history value on, so that the products are independent of each other (the hot path of reading).
float TrackReader16k::filtered(int back) const {
  const float* newest = &history_[pos_ + 64 - back];
  float y[4] = {0, 0, 0, 0};
  int j = kTaps - 1;
  for (; j >= 3; j -= 4)
    for (int l = 0; l < 4; ++l) y[l] += taps_[j - l] * newest[l - j];
  for (; j >= 0; --j) y[0] += taps_[j] * newest[-j];
  return (y[0] + y[1]) + (y[2] + y[3]);
}

Result<void> TrackReader16k::next_frame(bool& got) {
  const uint16_t channels = reader_.format().channels;
  float sum = 0;
  got = false;
  for (int c = 0; c < channels; ++c) {
    PV_TRY(std::optional<float> s, reader_.next());
    if (!s) return {};  // end of data; an incomplete frame is dropped
    sum += *s;
  }
  pos_ = (pos_ + 1) & 63;
  float x = sum / float(channels);
  history_[pos_] = x;
  history_[pos_ + 64] = x;
  ++frame_;
  got = true;
  return {};
}

Result<size_t> TrackReader16k::read(std::span<float> out) {
  size_t n = 0;
  const uint16_t channels = reader_.format().channels;
  while (n < out.size()) {
    if (have_frame_) {
      // Emit every position p <= k after frame k: y[k-1] + (p - (k-1)) * (y[k] - y[k-1]).
      double k = double(frame_ - 1);
      if (p_ <= k) {
        // Only frames that an output needs are filtered; y[k-1] is the last frame's y when that was
        // filtered (always at 16 kHz and above).
        if (!filtered_) {
          y_prev_ = frame_ == 1 ? 0.0f : y_frame_ == frame_ - 1 ? y_ : filtered(1);
          y_ = filtered(0);
          y_frame_ = frame_;
          filtered_ = true;
        }
        float frac = float(p_ - (k - 1.0));
        out[n++] = y_prev_ + frac * (y_ - y_prev_);
        p_ += step_;
        continue;
      }
      have_frame_ = false;
    }
    if (done_) break;
    // next_frame(), written out: this loop is the reader's hot path.
    float sum = 0;
    int got = 0;
    for (; got < channels; ++got) {
      PV_TRY(std::optional<float> s, reader_.next());
      if (!s) break;
      sum += *s;
    }
    if (got < channels) {  // end of data; an incomplete frame is dropped
      done_ = true;
      break;
    }
    pos_ = (pos_ + 1) & 63;
    float x = sum / float(channels);
    history_[pos_] = x;
    history_[pos_ + 64] = x;
    ++frame_;
    if (p_ <= double(frame_ - 1)) {
      have_frame_ = true;
      filtered_ = false;
    }
  }
  return n;
}

Result<uint64_t> TrackReader16k::skip(uint64_t want) {
  // The positions move on as read() moves them, frame by frame; of the frames passed, only the last 64
  // (the filter's history) are read, the others are passed over in the file.
  uint64_t n = 0, frames = frame_;
  bool have = have_frame_, end = done_;
  // Where the positions step by a multiple of 2^-20, their sums are exact: where the loop below would stop is
  // computed at once (a position p is given once frame p + 1 is read).
  if (want > 0 && !end && std::ldexp(step_, 20) == std::floor(std::ldexp(step_, 20)) &&
      p_ + double(want) * step_ < 0x1p31) {
    const uint64_t total = reader_.frames();
    const double last = p_ + double(want - 1) * step_;
    if (total == 0 || last > double(total - 1)) {
      n = total == 0 || p_ > double(total - 1) ? 0 : uint64_t(std::floor((double(total - 1) - p_) / step_)) + 1;
      frames = std::max(frames, total);
      have = false;
      end = true;
    } else {
      n = want;
      frames = std::max(frames, uint64_t(std::ceil(last)) + 1);
      have = true;
    }
    p_ += double(n) * step_;
    want = n;
  }
  while (n < want) {
    if (have && p_ <= double(frames - 1)) {
      ++n;
      p_ += step_;
      continue;
    }
    have = false;
    if (end || frames >= reader_.frames()) {
      end = true;
      break;
    }
    ++frames;
    have = p_ <= double(frames - 1);
  }
  if (frames > frame_) {
    const uint64_t pass = frames - frame_ > 64 ? frames - frame_ - 64 : 0;
    PV_TRY_VOID(reader_.skip(pass * reader_.format().channels));
    frame_ += pass;
    pos_ = int((uint64_t(pos_) + pass) & 63);
    while (frame_ < frames) {
      bool got = false;
      PV_TRY_VOID(next_frame(got));
      if (!got) {
        end = true;
        have = false;
        break;
      }
    }
    filtered_ = false;
  }
  have_frame_ = have;
  done_ = end;
  return n;
}

Result<std::vector<float>> load_track_16k(const std::filesystem::path& path) {
  PV_TRY(TrackReader16k reader, TrackReader16k::open(path));
  if (reader.claimed_frames() > reader.frames_in_file()) {
    log_line("[transcription] " + path.filename().string() + ": the header claims " +
             std::to_string(reader.claimed_frames()) + " frames, the file holds " +
             std::to_string(reader.frames_in_file()) + "; reading what is there");
  }
  std::vector<float> all;
  all.reserve(reader.expected_samples());
  std::vector<float> chunk(1 << 16);
  for (;;) {
    PV_TRY(size_t n, reader.read(chunk));
    all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    if (n < chunk.size()) break;
  }
  return all;
}

}  // namespace parlavine::transcription
