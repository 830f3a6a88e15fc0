#include "transcription/mix.h"

#include <algorithm>
#include <cmath>

#include "transcription/resample.h"
#include "transcription/wav.h"

namespace parlavine::transcription {
namespace {

constexpr size_t kChunk = 1 << 16;
constexpr float kFade = 320.0f;

// Fills `buf` with the next `n` samples of the track (zeros past its end).
Result<void> pull(std::optional<TrackReader16k>& reader, std::vector<float>& buf, size_t n) {
  std::fill(buf.begin(), buf.begin() + n, 0.0f);
  if (!reader) return {};
  size_t done = 0;
  while (done < n) {
    PV_TRY(size_t got, reader->read(std::span<float>(buf.data() + done, n - done)));
    if (got == 0) {
      reader.reset();
      break;
    }
    done += got;
  }
  return {};
}

}  // namespace

double range_rms(std::span<const float> samples, std::span<const SpeechRange> ranges) {
  double sum = 0;
  uint64_t count = 0;
  for (auto [s, e] : ranges) {
    e = std::min<uint64_t>(e, samples.size());
    s = std::min(s, e);
    for (uint64_t j = s; j < e; ++j) sum += double(samples[j]) * double(samples[j]);
    count += e - s;
  }
  return count == 0 ? 0.0 : std::sqrt(sum / double(count));
}

float mic_gain(const MixPlan& plan) {
  if (!plan.mic_has_ranges || !(plan.mic_level > 0)) return 1.0f;
  float target = plan.call_file && plan.call_level > 0 ? float(plan.call_level) : 0.07f;
  float gain = target / float(plan.mic_level);
  return std::min(std::max(gain, 1.0f), 20.0f);
}

Result<void> write_mix(const MixPlan& plan, const std::filesystem::path& out) {
  const float gain = mic_gain(plan);
  const uint64_t length = plan.call_file ? std::max(plan.call_length, plan.mic_length) : plan.mic_length;
  std::optional<TrackReader16k> call, mic;
  if (plan.call_file) {
    PV_TRY(TrackReader16k r, TrackReader16k::open(*plan.call_file));
    call.emplace(std::move(r));
  }
  if (!plan.mic_samples) {
    PV_TRY(TrackReader16k r, TrackReader16k::open(plan.mic_file));
    mic.emplace(std::move(r));
  }
  PV_TRY(WavWriter writer, WavWriter::create(out));
  std::vector<float> call_buf(kChunk), mic_buf(kChunk), mixed(kChunk);
  size_t lo = 0;  // ranges before `lo` end before the current chunk
  const auto& ranges = plan.mic_ranges;
  for (uint64_t a = 0; a < length; a += kChunk) {
    const size_t n = size_t(std::min<uint64_t>(kChunk, length - a));
    const uint64_t b = a + n;
    PV_TRY_VOID(pull(call, call_buf, n));
    if (plan.mic_samples) {
      std::fill(mic_buf.begin(), mic_buf.begin() + n, 0.0f);
      const auto& m = *plan.mic_samples;
      if (a < m.size()) std::copy_n(m.begin() + a, std::min<uint64_t>(n, m.size() - a), mic_buf.begin());
    } else {
      PV_TRY_VOID(pull(mic, mic_buf, n));
    }
    std::copy(call_buf.begin(), call_buf.begin() + n, mixed.begin());
    while (lo < ranges.size() && std::min(ranges[lo].second, plan.mic_length) <= a) ++lo;
    for (size_t r = lo; r < ranges.size() && ranges[r].first < b; ++r) {
      const uint64_t s = ranges[r].first;
      const uint64_t e = std::min(ranges[r].second, plan.mic_length);
      for (uint64_t j = std::max(s, a); j < std::min(e, b); ++j) {
        float w = std::min(std::min(float(j - s) / kFade, 1.0f), std::min(float(e - j) / kFade, 1.0f));
        mixed[j - a] += mic_buf[j - a] * gain * w;
      }
    }
    for (size_t i = 0; i < n; ++i) PV_TRY_VOID(writer.write(mixed[i]));
  }
  return writer.finalize();
}

}  // namespace parlavine::transcription
