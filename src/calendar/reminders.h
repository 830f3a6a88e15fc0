// The meeting reminder loop: every 30 s, while auto_detect is on and nothing is recorded, it keeps a copy of
// the upcoming meetings (refreshed every 300 s; a failed fetch keeps the old copy and waits 300 s too) and
// shows the "upcoming" toast for the first meeting to be recorded that starts within 120 s and was not
// announced before; at most one a cycle. A meeting counts as announced once its toast was shown: while
// another toast is open, the next cycle tries again, until the meeting starts. The toast names the meeting "Teams" when it is an online meeting,
// "Meeting" otherwise. While the identity platform refuses the sign-in, the copy still drives the reminders,
// but nothing will be recorded by itself: the toast then says so and offers Connect. The toast itself is the
// app's: it is handed in (UpcomingToast).
//
// Threads: remind_meetings() is the body of one long-lived thread; ReminderLoop belongs to that thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "calendar/calendar.h"

namespace parlavine::calendar {

struct UpcomingToast {
  std::string app;  // "Teams" or "Meeting"
  std::optional<std::string> subject;
  std::string start;  // local "%H:%M"
  std::string event_id;
  // The identity platform refuses the sign-in: the meeting won't be recorded by itself until the user
  // connects again.
  bool sign_in_refused = false;
};

struct ReminderEnv {
  // Settings readable, auto_detect on, and no recording running.
  std::function<bool()> round_due;
  std::function<Result<std::vector<UpcomingMeeting>>()> fetch;
  // Read at the moment of a reminder, so that a choice made since the last fetch counts at once.
  std::function<std::vector<std::string>()> skipped_event_ids;
  // True when the toast was shown; false when it was not (another toast is open).
  std::function<bool(const UpcomingToast&)> show_toast;
  // Read at the moment of a reminder (calendar_sign_in_refused); empty: never refused.
  std::function<bool()> sign_in_refused;
  std::function<std::chrono::system_clock::time_point()> utc_now = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::seconds)> sleep;  // default: the calling thread sleeps
};

// The reminder loop's services for `shell`: its settings, the recording query of core, the calendar, and
// the toast the app hands in.
ReminderEnv default_reminder_env(shell::Shell& shell, std::function<bool(const UpcomingToast&)> show_toast);

// `t` in the computer's local time zone as "%H:%M".
std::string local_hours_minutes(std::chrono::system_clock::time_point t);

class ReminderLoop {
 public:
  explicit ReminderLoop(ReminderEnv env);
  // One cycle: the 30 s sleep, then the round.
  void cycle();

 private:
  ReminderEnv env_;
  std::vector<UpcomingMeeting> upcoming_list_;
  std::optional<std::chrono::steady_clock::time_point> last_fetch_;
  std::set<std::string> announced_event_ids_;
};

[[noreturn]] void remind_meetings(ReminderEnv env);

}  // namespace parlavine::calendar
