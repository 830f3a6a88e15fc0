// Where the call's echo lies in the microphone track along a recording: the echo's delay behind the call
// track, found from the waveforms (their cross-correlation, whitened, over windows where the call plays), and
// followed through the meeting: a drift of the two sound cards' clocks and the jumps of a track the capture
// padded. Runs on the caller's thread and on worker threads of its own that it joins before answering; the
// answer does not depend on how many workers there are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "transcription/vad.h"

namespace parlavine::transcription {

// From microphone sample `from` on (until the next segment), the echo comes `delay + rate * (t - from)`
// samples after the same sound in the call track, at microphone sample t; negative: the call track trails.
struct EchoSegment {
  uint64_t from = 0;
  double delay = 0;
  double rate = 0;    // drift: 1e-4 is 100 ppm
  uint64_t seen = 0;  // where the first window that found it begins
  bool operator==(const EchoSegment&) const = default;
};

// Segments in time order, the first from 0; empty when the microphone holds no echo of the call.
struct EchoAlignment {
  std::vector<EchoSegment> segments;
};

// The echo's delay at microphone sample `t` (0 without segments).
double echo_delay_at(const EchoAlignment& alignment, uint64_t t);

// One window's look at the echo: the delay where the whitened correlation peaks and how far the peak stands
// out of the correlation's spread there (below about 6, chance).
struct DelayEstimate {
  uint64_t at = 0;  // microphone sample at the middle of the windows
  double delay = 0;
  double strength = 0;
};

// The delays searched: from -0.25 s (the call track trailing its echo) to +0.65 s.
constexpr int64_t kMinEchoDelay = -4000;

// The estimates along the recording, one a second where the call was speaking (`call_speech`, in call samples)
// in the 4 s around it, delays from `min_delay` samples (at least kMinEchoDelay) to +0.65 s. The reader's error
// text when the call cannot be read.
Result<std::vector<DelayEstimate>> estimate_echo_delays(std::span<const float> mic, const std::filesystem::path& call,
                                                        std::span<const SpeechRange> call_speech, int threads,
                                                        int64_t min_delay = kMinEchoDelay);

// Segments through the estimates that stand out: a jump is taken where three estimates of 20 s that share no
// window agree on another delay; a drift is followed as a rate, across the call's pauses, and a delay that
// creeps and settles by a line through knots. Empty when fewer than three stand out, or when they agree on
// nothing.
EchoAlignment track_echo_delays(std::span<const DelayEstimate> estimates);

// Both steps: the segments of the echo in `mic` behind the call track in the file `call`, each jump placed
// where the sound shows it; a recording too short for the tracker (under 16 s) gets the delay of all its
// windows where the call speaks, when it stands out and the call track comes first.
Result<EchoAlignment> find_echo_alignment(std::span<const float> mic, const std::filesystem::path& call,
                                          std::span<const SpeechRange> call_speech, int threads,
                                          int64_t min_delay = kMinEchoDelay);

}  // namespace parlavine::transcription
