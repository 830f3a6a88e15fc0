// The two capture threads of a recording, "mic-capture" and "system-capture": each captures one device
// as 16 kHz mono float and writes mic.wav or call.wav. Both measure time from one shared start instant
// and pad their track with silence when it falls behind, so the tracks stay aligned by sample count.
//
// A capture follows the default device: when the default changes it moves to the new one; when its device
// or the sound system goes away (or is not there at the start) the track gets silence while it tries again
// every half second, and the page is told when the track is lost and when it is back. A write that fails, a
// throw, or less than kMinFreeBytes free on the tracks' disk ends the whole recording (it is processed as
// usual).
//
// Threads: spawn_capture_thread runs on the caller's thread; capture_track is the thread body. The stop
// flag is the only state shared with the caller, plus the CaptureOutcome the thread fills in; `notify` and
// `end_recording` run on the capture thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/audio.h"
#include "recording/recording_state.h"
#include "recording/track_file.h"
#include "recording/track_notice.h"

namespace parlavine::recording {

using SteadyClock = std::chrono::steady_clock;

struct CaptureJob {
  StopFlag stop;
  SteadyClock::time_point start;
  std::string thread_name;  // "mic-capture" or "system-capture"; also the error line's prefix
  audio::CaptureDevice device = audio::CaptureDevice::kMicrophone;
  std::filesystem::path track_path;
  audio::AudioSystem* audio = nullptr;  // outlives the thread
  std::shared_ptr<CaptureOutcome> outcome;
  // Tells the page about the track (lost, back, the disk full). Empty: nobody is told.
  std::function<void(const TrackNotice&)> notify;
  // Ends the whole recording as a stop does, without waiting for it (the stop joins this thread).
  std::function<void()> end_recording;
};

// Starts a named thread running capture_track; the system's error text when no thread can be created.
Result<CaptureHandle> spawn_capture_thread(CaptureJob job);

// Thread body. A write failure or a throw ends the thread with the line "<thread name> error: <text>" on
// standard error and the text in the outcome; the track is finalised with what it holds, the page told
// "Can't write the recording: <text>" and the recording ended.
void capture_track(CaptureJob job);

// Appends zeros when the track is behind the time elapsed since `start` by more than `tolerance_s`,
// bringing it to exactly the elapsed sample count. Never removes samples.
Result<void> pad_silence(TrackFile& file, uint64_t& counter, SteadyClock::time_point start, double tolerance_s,
                         SteadyClock::time_point now = SteadyClock::now());

}  // namespace parlavine::recording
