// Acoustic echo cancellation: an adaptive filter (speexdsp's) learns how the audio the computer played comes
// back into the microphone and subtracts it, frame by frame, leaving what the microphone heard besides it.
// The filter is linear: speech over the echo passes unchanged. One canceller per thread; not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct SpeexEchoState_;

namespace parlavine::transcription {

class EchoCanceller {
 public:
  static constexpr size_t kFrameSamples = 320;  // 20 ms at 16 kHz
  static constexpr int kFilterSamples = 4096;   // 256 ms of echo path (delay and room)

  // A canceller for 16 kHz mono that has learned nothing yet. Throws std::bad_alloc when out of memory.
  EchoCanceller();
  // One frame of kFrameSamples: the microphone and the played audio at the same time in; `out` gets the
  // microphone without the echo the filter explains (the filter adapts on every call). A frame too loud for
  // the filter (near full scale: a clipped track) passes as it is and the filter starts learning again, as
  // speexdsp would do but without its warning; answers false then.
  bool cancel(std::span<const int16_t> mic, std::span<const int16_t> played, std::span<int16_t> out);
  // The frames that passed as they are because they were too loud.
  size_t too_loud_frames() const { return too_loud_frames_; }

 private:
  struct Free {
    void operator()(SpeexEchoState_* state) const;
  };
  std::unique_ptr<SpeexEchoState_, Free> state_;
  int16_t last_mic_ = 0, last_played_ = 0;  // the sample before the frame, for the filter's pre-emphasis
  size_t too_loud_frames_ = 0;
};

}  // namespace parlavine::transcription
