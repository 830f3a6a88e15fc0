// recording.wav: the call track as it is plus the microphone over its kept ranges, raised towards the call's
// level (gain 1 to 20) with 20 ms fades at every range edge; 16 kHz mono 16-bit. The call track is streamed
// again from its file, so the mix holds only a chunk of it; so is the microphone, unless the plan hands over
// the microphone as it was transcribed (without the call's echo).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "transcription/vad.h"

namespace parlavine::transcription {

struct MixPlan {
  std::optional<std::filesystem::path> call_file;
  uint64_t call_length = 0;  // samples at 16 kHz
  double call_level = 0;     // RMS over the call's speech ranges
  std::filesystem::path mic_file;
  std::optional<std::span<const float>> mic_samples;  // when set, these instead of mic_file's samples
  uint64_t mic_length = 0;
  double mic_level = 0;                // RMS over the kept microphone ranges
  bool mic_has_ranges = false;         // at least one kept microphone range
  std::vector<SpeechRange> mic_ranges;  // where the microphone is added (the whole track without a call)
};

// Root mean square over the ranges (ends cut to the samples), 0 when they hold no sample.
double range_rms(std::span<const float> samples, std::span<const SpeechRange> ranges);
// target / microphone level within [1, 20]; target = call level, else 0.07.
float mic_gain(const MixPlan& plan);
// Writes the mix; the WAV reader's or writer's text on failure.
Result<void> write_mix(const MixPlan& plan, const std::filesystem::path& out);

}  // namespace parlavine::transcription
