#include "calendar/calendar.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "core/recording_info.h"
#include "core/settings.h"
#include "platform/store/store.h"

namespace parlavine::calendar {

Result<std::string> valid_calendar_token() { return make_error(kNotConnected); }

Result<CalendarAccount> fetch_account(const std::string&) { return make_error(kNotConnected); }

std::optional<CalendarMeeting> current_calendar_meeting() { return std::nullopt; }

std::vector<std::string> load_skipped_event_ids(shell::Shell& shell) {
  auto prefs = store::open_store(shell, kMeetingPrefsFile);
  if (!prefs.ok()) return {};
  std::optional<Json> value = (*prefs)->get(kSkippedEventIdsKey);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> ids;
  for (const Json& item : *value) {
    if (!item.is_string()) return {};
    ids.push_back(item.get<std::string>());
  }
  return ids;
}

std::vector<std::string> load_skipped_event_ids_for_update(shell::Shell& shell) {
  auto prefs = store::open_store(shell, kMeetingPrefsFile);
  if (!prefs.ok()) return {};
  std::optional<Json> value = (*prefs)->get(kSkippedEventIdsKey);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> ids;
  for (const Json& item : *value)
    if (item.is_string()) ids.push_back(item.get<std::string>());
  return ids;
}

void drop_legacy_calendar_tokens(shell::Shell& shell) {
  auto auth = store::open_store(shell, kCalendarAuthFile);
  if (!auth.ok() || !(*auth)->remove("tokens")) return;
  auto saved = (*auth)->save();
  if (!saved.ok()) log_line("calendar: couldn't drop the legacy tokens: " + saved.error().text);
}

Result<std::vector<UpcomingMeeting>> upcoming_meetings(shell::Shell&) {
  PV_TRY(std::string token, valid_calendar_token());
  (void)token;
  return make_error(kNotConnected);
}

bool reminder_round_due(shell::Shell& shell) {
  auto settings = load_settings(shell);
  if (!settings.ok() || !settings->auto_detect) return false;
  return !recording::running_recording().has_value();
}

void remind_meetings(shell::Shell& shell) {
  using Clock = std::chrono::steady_clock;
  std::optional<std::vector<UpcomingMeeting>> list;
  std::optional<Clock::time_point> refreshed;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    if (!reminder_round_due(shell)) continue;
    if (!list || !refreshed || Clock::now() - *refreshed >= std::chrono::seconds(300)) {
      auto fresh = upcoming_meetings(shell);
      if (fresh.ok()) {
        list = std::move(*fresh);
        refreshed = Clock::now();
      }
    }
    // Announcing needs a connected calendar; with no list there is nothing to announce.
  }
}

}  // namespace parlavine::calendar
