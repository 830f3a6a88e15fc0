#include "transcription/echo/echo_canceller.h"

#include <speex/speex_echo.h>

#include <new>

namespace parlavine::transcription {

void EchoCanceller::Free::operator()(SpeexEchoState_* state) const { speex_echo_state_destroy(state); }

EchoCanceller::EchoCanceller() : state_(speex_echo_state_init(int(kFrameSamples), kFilterSamples)) {
  if (!state_) throw std::bad_alloc();
  int rate = 16000;
  speex_echo_ctl(state_.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
}

void EchoCanceller::cancel(std::span<const int16_t> mic, std::span<const int16_t> played, std::span<int16_t> out) {
  speex_echo_cancellation(state_.get(), mic.data(), played.data(), out.data());
}

}  // namespace parlavine::transcription
