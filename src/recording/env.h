// What the recording subsystem works with: the shell, the recording slot, the audio server, the window
// list, /proc, the settings, the calendar and the processing pipeline. The app wires the real ones
// (app/wiring.h); tests build their own.
//
// Threads: the env is read-only once built and shared by every recording thread; the services it points
// to are thread-safe. Everything it points to outlives every recording thread.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "calendar/calendar.h"
#include "platform/audio/audio.h"
#include "platform/desktop/desktop.h"
#include "recording/recording_state.h"
#include "recording/save_folder.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::recording {

// The settings the recording reads.
struct RecordingSettings {
  std::string save_location;
  std::string private_save_location;
  bool auto_detect = true;
  // "Recordings" in the local data folder, where a recording goes whose save folder can't be written;
  // listed and played like the save folders. Empty: none.
  std::string local_recordings;
};

struct RecordingEnv {
  shell::Shell* shell = nullptr;
  RecordingState* state = nullptr;
  audio::AudioSystem* audio = nullptr;
  desktop::WindowList* windows = nullptr;
  std::filesystem::path proc_root = "/proc";
  std::function<Result<RecordingSettings>()> load_settings;
  // The calendar meeting in progress; none when there is none, an error when the calendar can't be read.
  std::function<Result<std::optional<calendar::CalendarMeeting>>()> current_meeting;
  // The signed-in calendar account; none when not connected or on any failure.
  std::function<std::optional<calendar::CalendarAccount>()> calendar_account;
  // Whether a calendar sign-in is stored; local, no request. Empty: not connected.
  std::function<bool()> calendar_connected;
  // Whether the identity platform refuses the stored sign-in (calendar_sign_in_refused): the calendar can't
  // be read until the user connects again. Local, no request. Empty: no.
  std::function<bool()> calendar_sign_in_refused;
  std::function<std::vector<std::string>()> skipped_event_ids;
  // Body of the thread "process-recording", given the final record, the folder it was meant for when the
  // stop had to save it elsewhere (save_folder.h), and the folder that holds the recording's folder with the
  // file system recorded for it at the start (for the processing's own check of the folder).
  std::function<void(RecordingInfo, std::optional<std::string> moved_from, SaveLocation saved_in)>
      process_recording;
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

}  // namespace parlavine::recording
