// The call's echo in the microphone track (the other side played on loudspeakers and heard again), judged
// from the sound: the call track's echo is cancelled out of the microphone over the whole recording, and
// every 20 ms of the microphone is judged by how much of it the call explained. The canceller hears the
// call in order, so it never subtracts sound from another moment. Runs on the transcribing thread and on
// worker threads of its own that it joins before answering.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "transcription/vad.h"

namespace parlavine::transcription {

// What one 20 ms frame of the microphone holds.
enum class EchoFrame : uint8_t {
  kUnclear,  // quiet, or neither of the two below
  kEcho,     // the call was playing and the cancellation took away nearly all of it (at least 10 dB)
  kVoice,    // the microphone holds clearly more than the call's echo (at most 6 dB taken away)
};

constexpr size_t kEchoFrameSamples = 320;

// How many samples the call's echo in `mic` (16 kHz) comes after the same sound in the call track in the file
// `call` (negative: the call track trails its echo), between -0.2 s and 0.6 s, found from the tracks'
// envelopes; none when the microphone doesn't follow the call. The reader's error text when the call
// cannot be read.
Result<std::optional<int64_t>> find_echo_delay(std::span<const float> mic, const std::filesystem::path& call);

// Replaces `mic` by the microphone without the echo of the call track in the file `call` and answers the class
// of every frame of `mic`, the last partial frame included. The call is read as load_track_16k reads it, so
// both tracks share one time line (the call may be shorter or longer); it is streamed, never held whole,
// and fed to the canceller lined up with its echo (find_echo_delay). Where the call is silent the microphone is left as it is. `threads` workers share the track (at least a
// minute each), each reading its own part of the call. The reader's error text when the call cannot be read;
// throws std::bad_alloc or std::system_error when memory or threads run out (`mic` is then unspecified).
Result<std::vector<EchoFrame>> cancel_call_echo(std::span<float> mic, const std::filesystem::path& call, int threads);

// The microphone ranges without what the echo explains: each run of echo frames is cut out, widened by up
// to 0.5 s on each side but never over a voice frame, and a piece that a cut made shorter than 0.8 s is
// dropped unless it holds at least 0.2 s of voice. A range that no cut touches is kept whole.
std::vector<SpeechRange> trim_echo_ranges(std::span<const SpeechRange> mic, std::span<const EchoFrame> frames);

}  // namespace parlavine::transcription
