#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "base/file_write.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "platform/shell/shell.h"
#include "recording/folder_move.h"
#include "recording/meeting_info.h"
#include "recording/meeting_lookup.h"
#include "recording/names.h"
#include "recording/save_folder.h"
#include "recording/session.h"
#include "recording/track_file.h"
#include "recording/track_notice.h"

namespace parlavine::recording {
namespace fs = std::filesystem;

namespace {

// Whether the save location takes a recording moved into it from elsewhere: empty when it does, else why not.
// One that wasn't there when the recording started is made, as a start in it would have made it; one that
// was there must still be, on the same file system.
std::string save_location_takes_it(const SaveLocation& save) {
  if (!save.answered) return not_answering_text(save.folder);
  if (!save.device) {
    std::error_code ec;
    fs::create_directories(save.folder, ec);
    if (ec) return paths::path_text(save.folder) + ": " + os_error_text(ec);
  }
  return save_location_gone(save);
}

// Moves the recording folder to its final name (recording_folder_name of the final record) in the save
// location `save`. When the folder comes from elsewhere and the save location no longer takes it, or when
// the save location doesn't answer, it goes under that name into `fallback_root` instead, and `meant` names
// the folder it was meant for. When the move fails the recording keeps its folder, and `meant` names the
// folder it was meant for.
void move_to_final_name(const SaveLocation& save, const fs::path& fallback_root, RecordingInfo& info,
                        std::optional<std::string>& meant) {
  fs::path current(info.folder);
  if (!current.has_parent_path()) return;
  const std::string name = recording_folder_name(info);
  const bool in_save = current.parent_path().lexically_normal() == save.folder.lexically_normal();
  fs::path root = save.folder;
  std::optional<std::string> elsewhere;
  std::string why_elsewhere;
  auto go_elsewhere = [&](const std::string& why) {
    elsewhere = paths::path_text(save.folder / name);
    why_elsewhere = why;
    root = fallback_root;
    std::error_code ec;
    fs::create_directories(fallback_root, ec);
  };
  auto tell_elsewhere = [&] {
    if (elsewhere)
      log_line("recording stop: can't save in " + *elsewhere + " (" + why_elsewhere + "); saving in " + info.folder);
  };
  std::error_code ec;
  if (!save.answered && (in_save || (!fs::exists(current, ec) && !ec))) {
    // Its folder is on a share that doesn't answer (and may never have been made there), or went: made
    // afresh locally.
    go_elsewhere(not_answering_text(save.folder));
    info.folder = paths::path_text(unique_path(root, name));
    tell_elsewhere();
    meant = std::move(elsewhere);
    return;
  }
  if (!fs::exists(current, ec) && !ec) {
    // The folder went during the recording: nothing to move, the final one is made afresh here while the save
    // location is still there (else ensure_save_folder gives it its place).
    auto made = save_location_gone(save).empty() ? make_free_folder(save.folder, name) : make_error("gone");
    info.folder = paths::path_text(made.ok() ? *made : unique_path(save.folder, name, current));
    return;
  }
  if (!in_save)
    if (std::string why = save_location_takes_it(save); !why.empty()) go_elsewhere(why);
  auto moved = move_folder_to_free_name(current, root, name);
  if (!moved.ok()) {
    // The recording stays where it is; the user is told where it was meant to go.
    log_line("recording stop: couldn't move " + info.folder + " into " + paths::path_text(root) + ": " +
             moved.error().text);
    meant = elsewhere ? *elsewhere : paths::path_text(root / name);
    return;
  }
  info.you_file = rebase_path(current, *moved, info.you_file);
  if (info.call_audio_file) info.call_audio_file = rebase_path(current, *moved, *info.call_audio_file);
  info.folder = paths::path_text(*moved);
  tell_elsewhere();
  meant = std::move(elsewhere);
}

// The folder that holds the recording's folder, with the file system recorded for it at the start when it is
// the save location or the folder the recording started in.
SaveLocation saved_in(const ActiveRecording& active, const RecordingInfo& info) {
  const fs::path parent = fs::path(info.folder).parent_path().lexically_normal();
  if (parent == active.base.folder.lexically_normal()) return active.base;
  if (parent == active.started_in.folder.lexically_normal()) return active.started_in;
  return save_location_now(parent);
}

// A track that failed (a write, the disk full, a throw) ends early; the other one ran on a little and is
// cut to the same length, so both still cover the same time. The lengths are those of the finished files.
void even_out_tracks(const ActiveRecording& active, const std::vector<TrackFailure>& failures) {
  if (failures.empty() || !active.info.captured_app || !active.mic_thread || !active.call_thread ||
      !active.info.call_audio_file)
    return;
  auto mic = track_samples(active.info.you_file), call = track_samples(*active.info.call_audio_file);
  if (!mic || !call || *mic == *call) return;
  const std::string& longer = *mic > *call ? active.info.you_file : *active.info.call_audio_file;
  if (auto r = cut_track(longer, std::min(*mic, *call)); !r.ok())
    log_line("recording stop: couldn't even out the tracks: " + r.error().text);
}

// A recording that is not kept: its tracks and its recording folder (only while still empty, and only when
// it was made: the folder meant may be on a share that doesn't answer) go.
void remove_unkept(ActiveRecording& active) {
  give_up_on_folders(active);
  std::error_code ec;
  fs::path tracks = fs::path(active.info.you_file).parent_path();
  if (tracks.filename().string().ends_with(".tracks")) fs::remove_all(tracks, ec);
  if (active.started_in.answered) fs::remove(active.info.folder, ec);
}

void write_meeting_info(const RecordingInfo& info) {
  (void)write_file_whole(fs::path(info.folder) / "meeting-info.txt", meeting_info_text(info), 0644);
}

}  // namespace

std::string meeting_info_text(const RecordingInfo& info) {
  std::string text = "Call: " + info.call_kind;
  if (info.meeting_subject) text += "\nSubject: " + *info.meeting_subject;
  if (info.other_party) text += "\nParticipants: " + *info.other_party;
  if (info.meeting_window_title) text += "\nWindow title: " + *info.meeting_window_title;
  return text;
}

nlohmann::ordered_json track_failure_payload(const TrackFailure& failure) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["thread"] = failure.thread_name;
  j["track"] = failure.track;
  j["error"] = failure.error;
  return j;
}

Result<StoppedRecording> finish_recording(const RecordingEnv& env, bool start_processing, const StopFlag& only) {
  std::optional<ActiveRecording> active;
  {
    PV_TRY(auto guard, env.state->lock());
    if (!*guard || (only && (*guard)->stop != only)) return make_error(kNotRecording);
    active = std::move(*guard);
    guard->reset();
  }
  // Everything the stop waits for (the calendar, a share) shares one budget from the press of Stop.
  const auto deadline = std::chrono::steady_clock::now() + kStopWaitsForCalendar;
  active->stop->store(true);
  StoppedRecording out;
  RecordingInfo& info = out.info;
  auto join = [&](std::optional<CaptureHandle>& handle, const std::string& track) {
    if (!handle) return;
    if (auto error = handle->join()) out.failures.push_back({handle->name(), track, *error});
    if (const auto& outcome = handle->outcome()) {
      std::lock_guard<std::mutex> l(outcome->mu);
      if (outcome->missed_seconds > 0) out.missed.push_back({handle->name(), track, outcome->missed_seconds});
    }
  };
  join(active->mic_thread, active->info.you_file);
  join(active->call_thread, active->info.call_audio_file.value_or(""));
  even_out_tracks(*active, out.failures);
  if (active->lookup && !active->calendar_applied) {
    // The calendar has not answered yet: a few seconds more, then the details known without it.
    if (auto answer = active->lookup->wait_until(deadline))
      apply_calendar_answer(*active, *answer);
  }
  if (active->calendar_applied && !active->unwanted && active->info.captured_app && active->meeting &&
      !active->info.self_email) {
    // The calendar answered without the user's account: asked once more, a few seconds at most, so that the
    // candidate can be told from the user and colleagues; without it no candidate is set.
    if (auto account = ask_account_again(env, deadline)) {
      apply_account(active->info, *account);
      active->self_addresses = account->addresses;
      apply_meeting_details(active->info, *active->info.captured_app, active->info.meeting_window_title,
                            active->meeting, active->self_addresses);
    }
  }

  if (active->unwanted) {
    // The watch loop's own capture, for no meeting or one the user unticked: nothing of it stays.
    remove_unkept(*active);
    info = std::move(active->info);
    emit_recording_state(*env.shell, false, nullptr);
    out.dropped = true;
    return out;
  }
  // The folders the start looked at off the lock: the save location matters when the recording is or goes there.
  const bool in_save_location =
      fs::path(active->info.folder).parent_path().lexically_normal() == active->base.folder.lexically_normal();
  apply_found_folders(*active, deadline,
                      in_save_location || active->info.captured_app.has_value() || active->meeting_in_progress);
  give_up_on_folders(*active);
  info = std::move(active->info);

  const fs::path fallback_root = fallback_recordings_root(env.shell->local_data_dir());
  std::optional<std::string> moved_from;
  if (!info.captured_app) {
    if (info.call_audio_file) {
      std::error_code ec;
      fs::remove(*info.call_audio_file, ec);
    }
    info.call_audio_file.reset();
    // A failed call track no longer matters once the track is dropped.
    std::erase_if(out.failures, [](const TrackFailure& f) { return f.thread_name == "system-capture"; });
    std::erase_if(out.missed, [](const TrackMissed& m) { return m.thread_name == "system-capture"; });
    // Started in the private folder, it belongs in `save_location` during a calendar meeting.
    if (active->meeting_in_progress &&
        fs::path(info.folder).parent_path().lexically_normal() != active->base.folder.lexically_normal())
      move_to_final_name(active->base, fallback_root, info, moved_from);
  } else {
    move_to_final_name(active->base, fallback_root, info, moved_from);
  }
  // A recording folder removed during the recording is made again where its save location still is; a
  // save location gone, unmounted or read-only gives way to the local fallback, before anything is written.
  SaveLocation location = saved_in(*active, info);
  auto saved = ensure_save_folder(info, fallback_root, location);
  if (saved.moved) {
    moved_from = saved.moved_from;
    location = save_location_now(fs::path(info.folder).parent_path());
  }
  write_meeting_info(info);
  emit_recording_state(*env.shell, false, &info);
  for (const auto& f : out.failures)
    env.shell->emit_ordered("recording-track-error", track_failure_payload(f));
  for (const auto& m : out.missed) {
    if (m.seconds < kReportedMissedSeconds) continue;
    TrackNotice notice{m.thread_name, m.track, missed_summary_text(m.thread_name, m.seconds), m.seconds};
    log_line("recording stop: " + notice.text);
    env.shell->emit_ordered("recording-track-notice", track_notice_payload(notice));
  }

  if (start_processing && env.process_recording) {
    try {
      std::thread t([process = env.process_recording, copy = info, moved_from, location]() {
        pthread_setname_np(pthread_self(), "process-record");
        try {
          process(copy, moved_from, location);
        } catch (const std::exception& e) {
          log_line(std::string("process-recording error: ") + e.what());
        }
      });
      t.detach();
    } catch (const std::system_error& e) {
      return make_error(os_error_text(e.code()));
    }
  }
  return out;
}

bool discard_recording(const RecordingEnv& env, const std::string& folder) {
  std::optional<ActiveRecording> active;
  {
    auto guard = env.state->lock();
    if (!guard.ok() || !**guard || (**guard)->info.folder != folder || !(**guard)->unwanted) return false;
    active = std::move(**guard);
    (**guard).reset();
  }
  active->stop->store(true);
  if (active->mic_thread) (void)active->mic_thread->join();
  if (active->call_thread) (void)active->call_thread->join();
  remove_unkept(*active);
  emit_recording_state(*env.shell, false, nullptr);
  return true;
}

void finish_recording_at_exit(const RecordingEnv& env) {
  if (env.state->poisoned()) {
    // Nobody can stop it through the slot any more: at least let both tracks finalise.
    auto guard = env.state->lock_ignoring_poison();
    if (*guard) {
      (*guard)->stop->store(true);
      if ((*guard)->mic_thread) (void)(*guard)->mic_thread->join();
      if ((*guard)->call_thread) (void)(*guard)->call_thread->join();
    }
    return;
  }
  auto r = finish_recording(env, false);
  (void)r;
}

}  // namespace parlavine::recording
