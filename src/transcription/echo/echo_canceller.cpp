#include "transcription/echo/echo_canceller.h"

#include <speex/speex_echo.h>

#include <algorithm>
#include <new>

namespace parlavine::transcription {

void EchoCanceller::Free::operator()(SpeexEchoState_* state) const { speex_echo_state_destroy(state); }

EchoCanceller::EchoCanceller() : state_(speex_echo_state_init(int(kFrameSamples), kFilterSamples)) {
  if (!state_) throw std::bad_alloc();
  int rate = 16000;
  speex_echo_ctl(state_.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
}

namespace {

// speexdsp resets its filter, and prints a warning, when a frame's energy after its pre-emphasis
// (x[n] - 0.9 x[n-1]) reaches 2 * kFrameSamples * 1e9; a frame over a quarter of that is taken as such.
constexpr double kLoudEnergy = 0.25 * 2 * double(EchoCanceller::kFrameSamples) * 1e9;

bool too_loud(std::span<const int16_t> x, int16_t before) {
  double energy = 0, last = before;
  for (int16_t v : x) {
    const double e = double(v) - 0.9 * last;
    energy += e * e;
    last = v;
  }
  return energy > kLoudEnergy;
}

}  // namespace

bool EchoCanceller::cancel(std::span<const int16_t> mic, std::span<const int16_t> played, std::span<int16_t> out) {
  const bool loud = too_loud(mic, last_mic_) || too_loud(played, last_played_);
  last_mic_ = mic.back(), last_played_ = played.back();
  if (!loud) {
    speex_echo_cancellation(state_.get(), mic.data(), played.data(), out.data());
    return true;
  }
  // What speexdsp would do, without its warning: the filter starts learning again.
  speex_echo_state_reset(state_.get());
  std::copy(mic.begin(), mic.end(), out.begin());
  ++too_loud_frames_;
  return false;
}

}  // namespace parlavine::transcription
