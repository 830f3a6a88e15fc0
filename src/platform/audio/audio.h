// The audio server as the recording sees it: capture streams of 16 kHz mono float samples from the default
// microphone or from what the default output device plays, the list of programs recording from a
// microphone, and (for dictation, later) lowering other programs' playback volume.
//
// Threads: an AudioSystem may be used from any thread; each call opens its own connection. A
// CaptureStream belongs to the thread that opened it and is used only there.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace parlavine::audio {

inline constexpr uint32_t kSampleRate = 16000;

enum class CaptureDevice {
  kMicrophone,    // the default source
  kSystemOutput,  // the monitor of the default sink, resolved when the stream opens
};

// One open capture. The device is fixed for the life of the stream: a later change of the default device
// does not move it, and a device that goes away ends it with an error.
class CaptureStream {
 public:
  CaptureStream() = default;
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  virtual ~CaptureStream() = default;

  // Appends every sample available now to `out` (gaps the server reports as silence become zeros); when
  // none is available, waits at most `max_wait` for some. Fails with the server's text when the stream or
  // the connection ended ("Connection terminated", "Entity killed", ...).
  virtual Result<void> read(std::vector<float>& out, std::chrono::milliseconds max_wait) = 0;
  // The server's name of the device being captured.
  virtual std::string device_name() const = 0;
};

// A program's recording stream on a microphone (not on a monitor).
struct MicrophoneClient {
  uint32_t stream_index = 0;
  std::optional<uint32_t> pid;  // as the client declared it; check it against /proc before trusting it
  std::string application_name;
  bool corked = false;
};

class AudioSystem {
 public:
  AudioSystem() = default;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;
  virtual ~AudioSystem() = default;

  // Opens a capture stream of 16 kHz mono float, or the server's error text.
  virtual Result<std::unique_ptr<CaptureStream>> open_capture(CaptureDevice device) = 0;
  // Recording streams on sources that are not monitors, corked ones included (see `corked`).
  virtual Result<std::vector<MicrophoneClient>> microphone_clients() = 0;

  // Ducking hook for dictation: lower every other program's playback by `attenuation_db`, and restore
  // what was lowered. Not built yet: both answer an error.
  virtual Result<void> duck_other_playback(double attenuation_db) {
    (void)attenuation_db;
    return make_error("Ducking isn't available");
  }
  virtual Result<void> restore_playback() { return make_error("Ducking isn't available"); }
};

// The PulseAudio back end (the server of $PULSE_SERVER, never autospawned). `client_name` names our
// connection on the server.
std::unique_ptr<AudioSystem> make_pulse_audio_system(std::string client_name = "YAVO Parlavine");

}  // namespace parlavine::audio
