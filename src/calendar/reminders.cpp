#include "calendar/reminders.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "base/log.h"
#include "calendar/graph.h"
#include "calendar/token_store.h"
#include "core/recording_info.h"
#include "core/settings.h"

namespace parlavine::calendar {
namespace {

using std::chrono::seconds;

constexpr seconds kPeriod{30};
constexpr seconds kRefreshAge{300};
constexpr seconds kWindow{120};

}  // namespace

ReminderEnv default_reminder_env(shell::Shell& shell, std::function<bool(const UpcomingToast&)> show_toast) {
  ReminderEnv env;
  env.round_due = [&shell] {
    auto settings = load_settings(shell);
    if (!settings.ok() || !settings->auto_detect) return false;
    return !recording::running_recording().has_value();
  };
  env.fetch = [&shell] { return fetch_upcoming_meetings(shell); };
  env.skipped_event_ids = [&shell] { return load_skipped_event_ids(shell); };
  env.show_toast = std::move(show_toast);
  env.sign_in_refused = [] { return calendar_sign_in_refused(); };
  return env;
}

std::string local_hours_minutes(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &local);
  return buf;
}

ReminderLoop::ReminderLoop(ReminderEnv env) : env_(std::move(env)) {
  if (!env_.sleep) env_.sleep = [](seconds s) { std::this_thread::sleep_for(s); };
}

void ReminderLoop::cycle() {
  env_.sleep(kPeriod);
  if (!env_.round_due()) return;
  const auto steady = env_.steady_now();
  if (!last_fetch_ || std::chrono::duration_cast<seconds>(steady - *last_fetch_) >= kRefreshAge) {
    auto fresh = env_.fetch();
    if (fresh.ok()) upcoming_list_ = std::move(*fresh);
    last_fetch_ = steady;
  }
  const TimePoint now = env_.utc_now();
  for (const UpcomingMeeting& m : upcoming_list_) {
    auto start = parse_rfc3339(m.start);
    if (!start || !m.record) continue;
    const auto ahead = *start - now;
    if (ahead <= TimePoint::duration::zero() || ahead > kWindow) continue;
    if (announced_event_ids_.count(m.id)) continue;
    const std::vector<std::string> skipped = env_.skipped_event_ids();
    if (std::find(skipped.begin(), skipped.end(), m.id) != skipped.end()) continue;
    const auto start_at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*start);
    const bool refused = env_.sign_in_refused && env_.sign_in_refused();
    if (env_.show_toast({m.is_online ? "Teams" : "Meeting", m.subject, local_hours_minutes(start_at), m.id, refused}))
      announced_event_ids_.insert(m.id);
    return;
  }
}

void remind_meetings(ReminderEnv env) {
  ReminderLoop loop(std::move(env));
  for (;;) {
    try {
      loop.cycle();
    } catch (const std::exception& e) {
      log_line(std::string("meeting reminders: ") + e.what());
    }
  }
}

}  // namespace parlavine::calendar
