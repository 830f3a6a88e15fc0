#include "recording/session.h"

#include "base/os_error.h"
#include "base/paths.h"
#include "base/unicode.h"
#include "platform/shell/shell.h"
#include "recording/capture.h"
#include "recording/detection.h"
#include "recording/meeting_info.h"
#include "recording/names.h"

namespace parlavine::recording {
namespace fs = std::filesystem;

namespace {

// Teams or else WhatsApp when it holds the microphone; otherwise only the first running meeting
// application, when it has no titled window or its title shows a meeting.
std::optional<MeetingApp> choose_meeting_app(const RecordingEnv& env) {
  for (const char* name : {"Teams", "WhatsApp"}) {
    auto on_mic = app_uses_microphone(env, name);
    if (on_mic.ok() && *on_mic) return find_meeting_app(env, name);
  }
  auto apps = find_meeting_apps(env);
  if (apps.empty()) return std::nullopt;
  auto title = window_title_of(env, apps.front().pid);
  if (title && !is_meeting_window_title(*title)) return std::nullopt;
  return apps.front();
}

Result<void> create_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return os_error(ec, "creating " + p.string());
  return {};
}

}  // namespace

Result<RecordingInfo> begin_recording(const RecordingEnv& env) {
  PV_TRY(RecordingSettings settings, env.load_settings());
  {
    // Refuse early, before any calendar request; checked again once the slot is taken.
    PV_TRY(auto guard, env.state->lock());
    if (*guard) return make_error(kAlreadyRecording);
  }
  std::string private_folder =
      unicode::is_blank(settings.private_save_location) ? settings.save_location : settings.private_save_location;

  std::optional<calendar::CalendarAccount> account;
  if (env.calendar_account) account = env.calendar_account();

  RecordingInfo info;
  info.call_kind = "Private recording";
  if (account && account->display_name) {
    std::string trimmed = trim_title_suffix(*account->display_name);
    auto words = unicode::split_whitespace(trimmed);
    if (!words.empty()) info.self_name = std::string(words.front());
  }
  if (account) info.self_email = account->email;
  info.started = started_text(env.now());

  if (auto app = choose_meeting_app(env)) fill_meeting_info(env, info, *app);

  std::string base = private_folder;
  if (info.captured_app) {
    base = settings.save_location;
  } else if (env.current_meeting && env.current_meeting()) {
    base = settings.save_location;
  }

  PV_TRY(auto guard, env.state->lock());
  if (*guard) return make_error(kAlreadyRecording);

  fs::path folder = unique_path(fs::path(base), recording_folder_name(info));
  PV_TRY_VOID(create_folder(folder));
  fs::path local = env.shell->local_data_dir();
  if (local.empty()) return make_error("Couldn't resolve the local data folder");
  fs::path tracks = unique_path(local / "tracks", paths::path_text(folder.filename()) + ".tracks");
  PV_TRY_VOID(create_folder(tracks));

  info.folder = paths::path_text(folder);
  info.you_file = paths::path_text(tracks / "mic.wav");
  info.call_audio_file = paths::path_text(tracks / "call.wav");

  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  auto start = SteadyClock::now();
  PV_TRY(CaptureHandle mic, spawn_capture_thread({stop, start, "mic-capture", audio::CaptureDevice::kMicrophone,
                                                  tracks / "mic.wav", env.audio, nullptr}));
  auto call = spawn_capture_thread(
      {stop, start, "system-capture", audio::CaptureDevice::kSystemOutput, tracks / "call.wav", env.audio, nullptr});
  if (!call.ok()) {
    stop->store(true);  // mic-capture finalises mic.wav and ends by itself
    return call.take_error();
  }
  *guard = ActiveRecording{fs::path(settings.save_location), info, stop, std::move(mic), std::move(call).value()};
  emit_recording_state(*env.shell, true, &info);
  return info;
}

}  // namespace parlavine::recording
