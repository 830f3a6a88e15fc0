// The call's echo in the microphone track (the other side played on loudspeakers and heard again), judged
// from the sound: the call track's echo is cancelled out of the microphone over the whole recording, and
// every 20 ms of the microphone is judged by how much of it the call explains. The call is fed to the
// canceller lined up with its echo along the recording (echo_align.h: the delay, a drift, a padded track's
// jump), in order, so the canceller never subtracts sound from another moment. The recording is worked in
// blocks of a minute, each heard after the call just before it, so the answer does not depend on how many
// workers share it. Runs on the transcribing thread and on worker threads of its own that it joins before
// answering.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "transcription/echo/echo_align.h"
#include "transcription/vad.h"

namespace parlavine::transcription {

// What one 20 ms frame of the microphone holds.
enum class EchoFrame : uint8_t {
  kUnclear,  // quiet, or neither of the two below
  kEcho,     // the call was playing and nothing is left but what its echo explains
  kVoice,    // the microphone holds clearly more than the call's echo
};

constexpr size_t kEchoFrameSamples = 320;

// Replaces `mic` by the microphone without the echo of the call track in the file `call` and answers the class
// of every frame of `mic`, the last partial frame included. The call is read as load_track_16k reads it, so
// both tracks share one time line (the call may be shorter or longer); it is streamed, never held whole.
// `call_speech` are the call's speech ranges (voice detection's, in call samples). Where the call is silent
// the microphone is left as it is; so it is where the echo's delay cannot be found, and where the lined-up
// call cancels less than the call as it is, or would take away a sound louder than the call itself from a
// call track that trails (the user's own voice coming back in the call). `threads` workers share the blocks.
// A call track that holds no sound (empty, silent, or no sample a number) leaves the microphone as it is, every
// frame unclear, and says why in the log; a microphone clipped at full scale is kept as recorded there, said
// once. The reader's error text when the call cannot be read; an error also when memory or threads run out,
// on any worker (`mic` is then unspecified).
Result<std::vector<EchoFrame>> cancel_call_echo(std::span<float> mic, const std::filesystem::path& call,
                                                std::span<const SpeechRange> call_speech, int threads);

// The other way round: the user's own voice that the call track holds after the microphone (a sidetone, or the
// other side's speakerphone sending it back) cancelled out of `call`, and the class of every frame of `call`
// (kEcho: nothing but the user's voice returned, at least 6 dB of it taken away). The microphone in the file
// `mic` is streamed; `call_speech` are the call's own speech ranges. The call is left as it is, every frame
// unclear, unless its sound is found 0 to 0.65 s after the microphone's (an echo of the call in the
// microphone, which comes before, is not looked for), and taking it away takes nothing louder than the
// microphone held there (the other side's voice is louder in the call than its echo in the microphone). Errors
// as cancel_call_echo's.
Result<std::vector<EchoFrame>> cancel_returned_voice(std::span<float> call, const std::filesystem::path& mic,
                                                     std::span<const SpeechRange> call_speech, int threads);

// The microphone ranges without what the echo explains: each run of echo frames is cut out, widened by up
// to 0.5 s on each side but never over a voice frame, and a piece that a cut made shorter than 0.8 s is
// dropped unless it holds at least 0.2 s of voice. A range that no cut touches is kept whole.
std::vector<SpeechRange> trim_echo_ranges(std::span<const SpeechRange> mic, std::span<const EchoFrame> frames);

}  // namespace parlavine::transcription
