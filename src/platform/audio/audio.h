// The audio server as the recording sees it: capture streams of 16 kHz mono float samples from the default
// microphone or from what the default output device plays, the list of programs recording from a
// microphone, other programs' playback streams with their volumes (dictation lowers them), the volumes
// the server remembers for new streams of a program, and which run of the server this is.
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
// does not move it (default_changed() says so; the caller opens a new stream), and a device that goes away
// ends it with an error.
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
  // True once the default device is another one than the one captured (seen while read() runs). For the
  // microphone, a monitor made the default does not count: it is not a microphone.
  virtual bool default_changed() const { return false; }
  // True when read() failed because the connection to the server ended (not only the device).
  virtual bool server_lost() const { return false; }
};

struct CaptureOptions {
  // A monitor that is the default source counts as no microphone ("No microphone"): after the microphone
  // went away the server may make a monitor the default, and that is the other side's sound.
  bool refuse_monitor = false;
};

inline constexpr const char* kNoMicrophone = "No microphone";

// A program's recording stream on a microphone (not on a monitor).
struct MicrophoneClient {
  uint32_t stream_index = 0;
  std::optional<uint32_t> pid;  // as the client declared it; check it against /proc before trusting it
  std::string application_name;
  bool corked = false;
};

// Another program's playback stream.
struct PlaybackStream {
  uint32_t stream_index = 0;
  std::optional<uint32_t> pid;  // as the client declared it
  std::string application_name;
  std::vector<uint32_t> volumes;  // per channel, in the server's units
  std::string restore_key;        // what the server remembers its volume under; empty: nothing
};

// The volume, device and mute state the server remembers under one key (PulseAudio's stream-restore
// entries, e.g. "sink-input-by-application-name:Firefox") and gives each new stream with that key. The
// server saves a stream's volume there whenever another client changes it.
struct RememberedVolume {
  std::string key;
  std::string channel_map;        // e.g. "front-left,front-right"; empty with no volume
  std::vector<uint32_t> volumes;  // per channel; empty: no volume remembered
  std::string device;             // empty: none
  bool muted = false;
};

// The volumes with each channel's amplitude multiplied by `factor` (0.2 gives 20 % of the amplitude).
std::vector<uint32_t> scaled_volumes(const std::vector<uint32_t>& volumes, double factor);

class AudioSystem {
 public:
  AudioSystem() = default;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;
  virtual ~AudioSystem() = default;

  // Opens a capture stream of 16 kHz mono float on the current default, or the server's error text.
  virtual Result<std::unique_ptr<CaptureStream>> open_capture(CaptureDevice device, CaptureOptions options = {}) = 0;
  // Recording streams on sources that are not monitors, corked ones included (see `corked`).
  virtual Result<std::vector<MicrophoneClient>> microphone_clients() = 0;

  // Other programs' playback on the default output device, for ducking: the server's writable streams of
  // processes other than this one, with their per-channel volumes as the server holds them.
  virtual Result<std::vector<PlaybackStream>> playback_streams() = 0;
  // Sets one playback stream's per-channel volumes (as playback_streams gave them, or scaled_volumes).
  // Fails with the server's text, e.g. when the stream has gone.
  virtual Result<void> set_playback_volumes(uint32_t stream_index, const std::vector<uint32_t>& volumes) = 0;

  // Every remembered entry; fails with the server's text when it remembers nothing ("No such extension").
  // The defaults are those of a server that remembers nothing.
  virtual Result<std::vector<RememberedVolume>> remembered_volumes() { return make_error("Not supported"); }
  // Replaces (or adds) the entry of `entry.key`; the streams playing now keep their volumes.
  virtual Result<void> set_remembered_volume(const RememberedVolume& entry) {
    (void)entry;
    return make_error("Not supported");
  }
  // Removes the entry of `key`, so new streams with that key start at the server's default again.
  virtual Result<void> forget_remembered_volume(const std::string& key) {
    (void)key;
    return make_error("Not supported");
  }

  // What tells this run of the server from every other: its host, its user and the random cookie it picks
  // when it starts ("host/user/5f3a9c01"), so a restarted server answers another text. Fails with the
  // server's text.
  virtual Result<std::string> server_identity() { return make_error("Not supported"); }
};

// The PulseAudio back end (the server of $PULSE_SERVER, never autospawned). `client_name` names our
// connection on the server.
std::unique_ptr<AudioSystem> make_pulse_audio_system(std::string client_name = "YAVO Parlavine");

}  // namespace parlavine::audio
