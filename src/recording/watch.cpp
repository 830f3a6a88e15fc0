#include "recording/watch.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "base/log.h"
#include "recording/detection.h"
#include "recording/meeting_info.h"
#include "recording/meeting_lookup.h"
#include "recording/session.h"
#include "recording/toast.h"

namespace parlavine::recording {
namespace {

bool holds_microphone(const RecordingEnv& env, std::string_view app) {
  auto r = app_uses_microphone(env, app);
  return r.ok() && *r;
}

void clear_stop_watch(WatchState& s) {
  s.tracked_folder.reset();
  s.seen_on_microphone = false;
  s.absent_since.reset();
}

void auto_stop_step(const RecordingEnv& env, WatchState& s, WatchClock::time_point now) {
  auto info = current_recording_info(*env.state);
  if (!info) return clear_stop_watch(s);
  if (s.tracked_folder != info->folder) {
    s.tracked_folder = info->folder;
    s.seen_on_microphone = false;
    s.absent_since.reset();
  }
  if (!info->captured_app) return;
  auto on_mic = app_uses_microphone(env, *info->captured_app);
  if (!on_mic.ok()) return;
  if (*on_mic) {
    s.seen_on_microphone = true;
    s.absent_since.reset();
    return;
  }
  if (!s.seen_on_microphone) return;
  if (!s.absent_since) s.absent_since = now;
  if (now - *s.absent_since < kAbsenceLimit) return;
  auto stopped = finish_recording(env);
  if (!stopped.ok()) log_line("auto-stop failed: " + stopped.error().text);
  clear_stop_watch(s);
}

void complete_details(const RecordingEnv& env, const std::string& app_name) {
  std::optional<RecordingInfo> copy;
  bool account_missing = false;  // the start's calendar lookup answered without the user's account
  {
    auto guard = env.state->lock();
    if (!guard.ok() || !**guard) return;
    copy = clone_recording_info((**guard)->info);
    account_missing = (**guard)->calendar_applied && !copy->self_email;
  }
  auto apps = find_meeting_apps(env);
  auto entry = std::find_if(apps.begin(), apps.end(), [&](const MeetingApp& a) { return a.app_name == app_name; });
  if (entry == apps.end()) return;
  // Asked without the slot; the details go into the record as it stands then, with the user's address if
  // the start's calendar lookup has brought it (if it comes later, it works them out again from `meeting`).
  // When the lookup came without it, the account is asked again, so that the candidate can be told from the
  // user and colleagues.
  std::optional<calendar::CalendarMeeting> meeting;
  if (env.current_meeting) {
    auto asked = env.current_meeting();
    if (asked.ok()) meeting = std::move(*asked);
    else log_line("meeting watch: couldn't ask the calendar for the meeting: " + asked.error().text);
  }
  std::optional<calendar::CalendarAccount> account;
  if (meeting && account_missing && env.calendar_account) account = env.calendar_account();
  auto title = window_title_of(env, entry->pid);
  auto guard = env.state->lock();
  if (!guard.ok() || !**guard || (**guard)->info.folder != copy->folder) return;
  ActiveRecording& active = ***guard;
  active.meeting = meeting;
  if (account && !active.info.self_email) {
    apply_account(active.info, *account);
    active.self_addresses = account->addresses;
  }
  apply_meeting_details(active.info, app_name, title, meeting, active.self_addresses);
  emit_recording_state(*env.shell, true, &active.info);
}

// The calendar has answered for a recording that the loop started by itself and that still runs: the toast
// "recording" during a calendar meeting the user has not unticked, or when the calendar couldn't be read (the
// capture goes on with what is known); otherwise the answer marked it unwanted and it goes, and without a
// meeting, or with a sign-in that Microsoft refuses, the user is asked instead.
void automatic_start_answered(const RecordingEnv& env, const std::string& app_name,
                              const std::optional<RecordingInfo>& info, CalendarVerdict verdict) {
  if (!info) return;  // stopped meanwhile: the stop has kept or dropped it
  switch (verdict) {
    case CalendarVerdict::kMeeting:
    case CalendarVerdict::kNoAnswer: {
      auto subject = info->meeting_subject ? info->meeting_subject : info->meeting_window_title;
      show_meeting_toast(*env.shell, env.windows, app_name, ToastMode::recording(subject));
      return;
    }
    case CalendarVerdict::kUnticked:
      discard_recording(env, info->folder);
      return;
    case CalendarVerdict::kNoMeeting:
    case CalendarVerdict::kSignInRefused:
      // Stopped in the meantime, the stop has dropped it: nothing to ask then.
      if (discard_recording(env, info->folder))
        show_meeting_toast(*env.shell, env.windows, app_name, ToastMode::prompt());
      return;
  }
}

void meeting_on_microphone_step(const RecordingEnv& env, WatchState& s, const std::string& app_name) {
  std::optional<bool> has_app;  // none: nothing recorded
  {
    auto guard = env.state->lock();
    if (guard.ok() && **guard) has_app = (**guard)->info.captured_app.has_value();
  }
  if (has_app) {
    if (!*has_app) complete_details(env, app_name);
    s.handled = true;
    return;
  }
  if (s.handled) return;
  s.handled = true;
  auto settings = env.load_settings ? env.load_settings() : Result<RecordingSettings>(make_error("no settings"));
  if (!settings.ok() || !settings->auto_detect) return;
  // Without a connected calendar there is no meeting to record by itself: ask at once. So too while the
  // identity platform refuses the sign-in: the calendar can't tell a meeting until the user connects again.
  if (!env.calendar_connected || !env.calendar_connected() ||
      (env.calendar_sign_in_refused && env.calendar_sign_in_refused())) {
    show_meeting_toast(*env.shell, env.windows, app_name, ToastMode::prompt());
    return;
  }
  // The capture starts first; whether it is a calendar meeting is settled when the calendar answers.
  auto answered = [env, app_name](const std::optional<RecordingInfo>& info, CalendarVerdict verdict) {
    automatic_start_answered(env, app_name, info, verdict);
  };
  auto started = begin_recording(env, AutomaticStart{answered});
  if (started.ok()) return;
  if (started.error().text == kAlreadyRecording) {
    // The page started this call's recording a moment ago: nothing to ask.
    log_line("auto-record skipped: " + started.error().text);
    return;
  }
  log_line("auto-record failed, prompting instead: " + started.error().text);
  show_meeting_toast(*env.shell, env.windows, app_name, ToastMode::prompt());
}

}  // namespace

void watch_pass(const RecordingEnv& env, WatchState& s, WatchClock::time_point now) {
  auto_stop_step(env, s, now);
  std::optional<std::string> app;
  if (holds_microphone(env, "Teams")) app = "Teams";
  else if (holds_microphone(env, "WhatsApp")) app = "WhatsApp";
  if (!app) {
    if (!s.gone_since) s.gone_since = now;
    if (now - *s.gone_since >= kAbsenceLimit) s.handled = false;
    return;
  }
  s.gone_since.reset();
  meeting_on_microphone_step(env, s, *app);
}

void watch_meetings(RecordingEnv env) {
  WatchState state;
  for (;;) {
    std::this_thread::sleep_for(kWatchInterval);
    try {
      watch_pass(env, state, WatchClock::now());
    } catch (const std::exception& e) {
      log_line(std::string("meeting watch: ") + e.what());
    }
  }
}

}  // namespace parlavine::recording
