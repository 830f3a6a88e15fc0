#include "recording/session.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/unicode.h"
#include "platform/shell/shell.h"
#include "recording/capture.h"
#include "recording/detection.h"
#include "recording/folder_move.h"
#include "recording/meeting_info.h"
#include "recording/meeting_lookup.h"
#include "recording/names.h"
#include "recording/track_notice.h"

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

// The capture's messages go to the page; a capture that can't go on ends this recording (once) on a
// thread of its own, as a stop by the user would.
CaptureJob capture_job(const RecordingEnv& env, const StopFlag& stop, SteadyClock::time_point start, const char* name,
                       audio::CaptureDevice device, fs::path track) {
  CaptureJob job;
  job.stop = stop;
  job.start = start;
  job.thread_name = name;
  job.device = device;
  job.track_path = std::move(track);
  job.audio = env.audio;
  shell::Shell* shell = env.shell;
  job.notify = [shell](const TrackNotice& n) { shell->emit_ordered("recording-track-notice", track_notice_payload(n)); };
  job.end_recording = [env, stop] {
    try {
      std::thread([env, stop] {
        pthread_setname_np(pthread_self(), "end-recording");
        auto r = finish_recording(env, true, stop);
        if (!r.ok() && r.error().text != kNotRecording) log_line("recording: couldn't end by itself: " + r.error().text);
      }).detach();
    } catch (const std::system_error& e) {
      log_line("recording: couldn't end by itself: " + os_error_text(e.code()));
    }
  };
  return job;
}

// Record pressed while the watch loop's own capture runs: that capture becomes the user's, kept whatever the
// calendar says. The record it has, or none when the running recording is not such a capture.
std::optional<RecordingInfo> take_over_automatic(std::optional<ActiveRecording>& slot) {
  if (!slot || !slot->automatic) return std::nullopt;
  slot->automatic = false;
  slot->unwanted = false;
  log_line("recording: Record pressed during an automatic start; the capture is kept as the user's");
  return clone_recording_info(slot->info);
}

// The recording in the slot whose stop flag is `stop`; none when it has ended meanwhile.
std::optional<ActiveRecording> take_back(const RecordingEnv& env, const StopFlag& stop) {
  auto guard = env.state->lock();
  if (!guard.ok() || !**guard || (**guard)->stop != stop) return std::nullopt;
  std::optional<ActiveRecording> out = std::move(**guard);
  (**guard).reset();
  return out;
}

// A recording whose folder couldn't be made ends before it was announced: nothing of it stays.
void undo_recording(std::optional<ActiveRecording> active) {
  if (!active) return;
  active->stop->store(true);
  if (active->mic_thread) (void)active->mic_thread->join();
  if (active->call_thread) (void)active->call_thread->join();
  std::error_code ec;
  fs::remove_all(fs::path(active->info.you_file).parent_path(), ec);
}

// After the capture has started: waits a little, off the lock, for the recording's folder and the save
// location (a share that doesn't answer is left to the stop, and the recording goes on), then announces the
// recording and asks the calendar. Fails when the recording's folder can't be made. A recording that ended
// meanwhile (its capture failed) answers with `started`: its stop has told the pages.
Result<RecordingInfo> announce_recording(const RecordingEnv& env, const StopFlag& stop,
                                         std::optional<AutomaticStart> automatic, const RecordingInfo& started) {
  std::optional<FoldersLookup> folders;
  {
    PV_TRY(auto guard, env.state->lock());
    if (!*guard || (*guard)->stop != stop) return clone_recording_info(started);
    folders = (*guard)->folders;
  }
  const auto deadline = SteadyClock::now() + kStartWaitsForFolders;
  auto placed = folders->placed->wait_until(deadline);
  (void)folders->base->wait_until(deadline);
  if (placed && !placed->folder.ok()) {
    undo_recording(take_back(env, stop));
    return Error(placed->folder.error());
  }
  if (!placed) log_line("recording: the recording's folder doesn't answer yet; the recording goes on");

  PV_TRY(auto guard, env.state->lock());
  if (!*guard || (*guard)->stop != stop) return clone_recording_info(started);
  apply_found_folders(**guard, {}, true);
  RecordingInfo info = clone_recording_info((*guard)->info);
  emit_recording_state(*env.shell, true, &info);
  CalendarAnswered on_answer = automatic ? std::move(automatic->answered) : CalendarAnswered{};
  if (auto asked = start_meeting_lookup(env, (*guard)->lookup, std::move(on_answer)); !asked.ok()) {
    log_line("recording: couldn't ask the calendar: " + asked.error().text);
    (*guard)->calendar_applied = true;  // nothing to wait for: the details stay as known without it
  }
  return info;
}

}  // namespace

Result<RecordingInfo> begin_recording(const RecordingEnv& env, std::optional<AutomaticStart> automatic) {
  PV_TRY(RecordingSettings settings, env.load_settings());
  {
    // Refuse early, before anything is looked up; checked again once the slot is taken.
    PV_TRY(auto guard, env.state->lock());
    if (!automatic)
      if (auto taken = take_over_automatic(*guard)) return std::move(*taken);
    if (*guard) return make_error(kAlreadyRecording);
  }
  std::string private_folder =
      unicode::is_blank(settings.private_save_location) ? settings.save_location : settings.private_save_location;

  // Only what needs no network comes before the capture; the calendar answers beside it (meeting_lookup.h).
  RecordingInfo info;
  info.call_kind = "Private recording";
  info.started = started_text(env.now());
  std::optional<StartedApp> started_app;
  if (auto app = choose_meeting_app(env)) {
    started_app = StartedApp{app->app_name, window_title_of(env, app->pid)};
    apply_meeting_details(info, started_app->app_name, started_app->window_title, std::nullopt);
  }
  // A recording without a meeting application starts in the private folder; the stop moves it into
  // `save_location` when the calendar names a meeting in progress.
  const std::string base = info.captured_app ? settings.save_location : private_folder;

  const std::string name = recording_folder_name(info);
  fs::path local = env.shell->local_data_dir();
  if (local.empty()) return make_error("Couldn't resolve the local data folder");
  StopFlag stop;
  {
    PV_TRY(auto guard, env.state->lock());
    if (!automatic)
      if (auto taken = take_over_automatic(*guard)) return std::move(*taken);
    if (*guard) return make_error(kAlreadyRecording);

    // Nothing here touches the recording's folder or the save location: a share that doesn't answer would
    // hold the slot and the capture. They are looked at beside the capture (look_up_folders).
    PV_TRY_VOID(create_folder(local / "tracks"));
    PV_TRY(fs::path tracks, make_free_folder(local / "tracks", name + ".tracks"));
    if (auto free = free_bytes(tracks.string()); free && *free < kMinFreeBytes) {
      std::error_code ec;
      fs::remove(tracks, ec);
      return make_error(kDiskFull);
    }
    info.folder = paths::path_text(fs::path(base) / name);  // the folder meant, until it is made
    info.you_file = paths::path_text(tracks / "mic.wav");
    info.call_audio_file = paths::path_text(tracks / "call.wav");

    stop = std::make_shared<std::atomic<bool>>(false);
    auto start = SteadyClock::now();
    PV_TRY(CaptureHandle mic, spawn_capture_thread(capture_job(env, stop, start, "mic-capture",
                                                                audio::CaptureDevice::kMicrophone, tracks / "mic.wav")));
    auto call = spawn_capture_thread(
        capture_job(env, stop, start, "system-capture", audio::CaptureDevice::kSystemOutput, tracks / "call.wav"));
    if (!call.ok()) {
      stop->store(true);  // mic-capture finalises mic.wav and ends by itself
      return call.take_error();
    }
    auto folders = look_up_folders(fs::path(base), name, fs::path(settings.save_location));
    if (!folders.ok()) {
      stop->store(true);  // both captures finalise their tracks and end by themselves
      return folders.take_error();
    }
    auto lookup = std::make_shared<MeetingLookup>(started_app, automatic.has_value());
    *guard = ActiveRecording{{}, info, stop, std::move(mic), std::move(call).value(), lookup};
    (*guard)->base = SaveLocation{fs::path(settings.save_location), {}, {}, false};
    (*guard)->started_in = SaveLocation{fs::path(base), {}, {}, false};
    (*guard)->folders = std::move(folders).value();
    (*guard)->automatic = automatic.has_value();
  }
  return announce_recording(env, stop, std::move(automatic), info);
}

}  // namespace parlavine::recording
