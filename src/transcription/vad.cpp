#include "transcription/vad.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include <whisper.h>

#include "base/log.h"
#include "base/unicode.h"

namespace parlavine::transcription {
namespace {

struct VadContextFree {
  void operator()(whisper_vad_context* c) const { whisper_vad_free(c); }
};
struct VadSegmentsFree {
  void operator()(whisper_vad_segments* s) const { whisper_vad_free_segments(s); }
};
using VadContext = std::unique_ptr<whisper_vad_context, VadContextFree>;
using VadSegments = std::unique_ptr<whisper_vad_segments, VadSegmentsFree>;

constexpr const char* kNullPointer = "Whisper returned a null pointer.";
// The detector takes a 32-bit sample count: longer tracks go through in pieces of this size.
constexpr uint64_t kMaxPiece = uint64_t(1) << 30;

whisper_vad_params detection_params() {
  whisper_vad_params p = whisper_vad_default_params();
  p.threshold = 0.5f;
  p.min_speech_duration_ms = 250;
  p.min_silence_duration_ms = 500;
  p.max_speech_duration_s = FLT_MAX;
  p.speech_pad_ms = 200;
  p.samples_overlap = 0.1f;
  return p;
}

// The library's chatter stays out of our diagnostics; its warnings and errors become log lines.
void quiet_whisper_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(
        [](ggml_log_level level, const char* text, void*) {
          if (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR) return;
          std::string line = text ? text : "";
          while (!line.empty() && line.back() == '\n') line.pop_back();
          if (!line.empty()) log_line("[whisper] " + line);
        },
        nullptr);
  });
}

}  // namespace

uint64_t centiseconds_to_sample(float centiseconds) {
  float v = centiseconds * 160.0f;
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 18446744073709551616.0f) return UINT64_MAX;
  return uint64_t(v);
}

Result<std::vector<SpeechRange>> detect_speech(const std::filesystem::path& vad_model, std::span<const float> samples) {
  quiet_whisper_log();
  // One thread: the detector runs a tiny graph per 32 ms window, so more threads gain nothing (measured
  // equal on an idle machine) and their barriers slow it down many times over when the CPU is busy.
  constexpr int32_t threads = 1;
  const std::string& path = vad_model.native();
  if (!unicode::is_valid_utf8(path)) return make_error("Invalid VAD model path");
  whisper_vad_context_params cp = whisper_vad_default_context_params();
  cp.n_threads = threads;
  cp.use_gpu = false;
  cp.gpu_device = 0;
  VadContext ctx(whisper_vad_init_from_file_with_params(path.c_str(), cp));
  if (!ctx) return make_error(kNullPointer);
  std::vector<SpeechRange> ranges;
  const uint64_t total = samples.size();
  if (total == 0) return ranges;  // nothing to listen to (the model still had to load)
  uint64_t offset = 0;
  do {
    uint64_t n = std::min<uint64_t>(total - offset, kMaxPiece);
    VadSegments segs(whisper_vad_segments_from_samples(ctx.get(), detection_params(), samples.data() + offset, int(n)));
    if (!segs) return make_error(kNullPointer);
    int count = whisper_vad_segments_n_segments(segs.get());
    for (int i = 0; i < count; ++i) {
      uint64_t start = centiseconds_to_sample(whisper_vad_segments_get_segment_t0(segs.get(), i));
      uint64_t end = centiseconds_to_sample(whisper_vad_segments_get_segment_t1(segs.get(), i));
      if (end > n) end = n;
      if (start < end) ranges.emplace_back(offset + start, offset + end);
    }
    offset += n;
  } while (offset < total);
  return ranges;
}

}  // namespace parlavine::transcription
