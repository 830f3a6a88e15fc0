// Voice detection: whisper.cpp's Silero detector over 16 kHz mono samples, answering speech ranges as
// sample indices [start, end). Each call loads the model into a context of its own and frees it, so calls
// on different threads (a recording, a dictation) run side by side without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"

namespace parlavine::transcription {

using SpeechRange = std::pair<uint64_t, uint64_t>;  // sample indices, end exclusive

// Speech ranges in time order; "Whisper returned a null pointer." when the model cannot be loaded or
// the detection fails, "Invalid VAD model path" for a path that is not valid UTF-8.
Result<std::vector<SpeechRange>> detect_speech(const std::filesystem::path& vad_model, std::span<const float> samples);

// A centisecond time of the detector as a sample index: ×160 in float, saturated to [0, 2^64).
uint64_t centiseconds_to_sample(float centiseconds);

}  // namespace parlavine::transcription
