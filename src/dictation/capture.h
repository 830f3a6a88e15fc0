// The capture of one dictation: the default microphone as 16 kHz mono float samples appended to the
// session's buffer until its stop flag is set, and the loudness level sent to the pill about ten times a
// second (`dictation-level`: 4 × the peak since the last report, at most 1).
//
// Threads: capture_dictation is a capture thread's body (one per session); the level helpers are pure.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <span>

#include "base/result.h"
#include "dictation/state.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::dictation {

// Reads the microphone (the dictation env's audio system) until `stop` is seen after a wait of at most
// 50 ms. Fails at once with "Couldn't use the microphone: " and the audio server's text; samples
// appended until then stay in the buffer. Samples that are not finite are stored as 0.
Result<void> capture_dictation(shell::Shell& shell, std::shared_ptr<std::atomic<bool>> stop,
                               std::shared_ptr<SampleBuffer> samples);

// Starts capture_dictation on a new thread; throws std::system_error when no thread can be started.
CaptureHandle start_capture(shell::Shell& shell, std::shared_ptr<std::atomic<bool>> stop,
                            std::shared_ptr<SampleBuffer> samples);

// The peak absolute value of `block`, never below `peak`; NaN leaves it unchanged.
float peak_of(std::span<const float> block, float peak);
// min(peak × 4, 1).
float level_of_peak(float peak);
// Sends `dictation-level` with the level as one JSON number (its shortest decimal form) to the pill only.
void emit_dictation_level(shell::Shell& shell, float level);

}  // namespace parlavine::dictation
