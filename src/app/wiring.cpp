#include "recording/env.h"

#include "core/settings.h"
#include "summaries/pipeline.h"

namespace parlavine::recording {

RecordingEnv default_recording_env(shell::Shell& shell) {
  static std::unique_ptr<audio::AudioSystem> audio_system = audio::make_pulse_audio_system();
  static std::unique_ptr<desktop::WindowList> window_list = desktop::make_x11_window_list();
  RecordingEnv env;
  env.shell = &shell;
  env.state = &recording_state();
  env.audio = audio_system.get();
  env.windows = window_list.get();
  env.load_settings = [&shell]() -> Result<RecordingSettings> {
    PV_TRY(Settings s, load_settings(shell));
    return RecordingSettings{s.save_location, s.private_save_location, s.auto_detect};
  };
  env.current_meeting = [] { return calendar::current_calendar_meeting(); };
  env.calendar_account = []() -> std::optional<calendar::CalendarAccount> {
    auto token = calendar::valid_calendar_token();
    if (!token.ok()) return std::nullopt;
    auto account = calendar::fetch_account(*token);
    if (!account.ok()) return std::nullopt;
    return *account;
  };
  env.skipped_event_ids = [&shell] { return calendar::load_skipped_event_ids(shell); };
  env.process_recording = [&shell](RecordingInfo info) { summaries::process_recording(shell, info); };
  return env;
}

}  // namespace parlavine::recording
