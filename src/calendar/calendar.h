// Calendar services the rest of the program calls. Until the Microsoft 365 sign-in is built, the calendar is
// never connected: tokens answer "Calendar not connected", there is no meeting in progress, and the reminder
// loop only keeps its rhythm. The skipped-meeting list in meeting_prefs.json is real.
//
// Threads: every function may run on any thread; none touches the GTK main loop directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::calendar {

// The signed-in calendar account.
struct CalendarAccount {
  std::optional<std::string> display_name;
  std::optional<std::string> email;  // mail address, else the user principal name
};

struct CalendarAttendee {
  std::optional<std::string> name;
  std::optional<std::string> address;
};

// The calendar meeting in progress.
struct CalendarMeeting {
  std::vector<CalendarAttendee> attendees;  // in the calendar's order
  std::optional<std::string> id;
  std::optional<std::string> subject;
};

// One upcoming meeting as the pages see it; start and end are RFC 3339 texts in UTC.
struct UpcomingMeeting {
  std::string id;
  std::optional<std::string> subject;
  std::string start;
  std::string end;
  unsigned attendee_count = 0;
  bool is_online = false;
  bool record = true;  // false when the id is in "skipped_event_ids"
};

inline constexpr const char* kNotConnected = "Calendar not connected";
// The store file of per-meeting record choices and its key: calendar event ids, oldest first.
inline constexpr const char* kMeetingPrefsFile = "meeting_prefs.json";
inline constexpr const char* kSkippedEventIdsKey = "skipped_event_ids";
inline constexpr std::size_t kMaxSkippedEventIds = 500;
// The legacy store file whose key "tokens" held the calendar sign-in before the keyring did.
inline constexpr const char* kCalendarAuthFile = "calendar_auth.json";

// A usable Microsoft Graph access token, or "Calendar not connected" when no sign-in is stored.
Result<std::string> valid_calendar_token();
// The signed-in user for `access_token`, or an error text ("Couldn't read account info (" + status + ")").
Result<CalendarAccount> fetch_account(const std::string& access_token);
// The meeting nearest to now in the calendar, or none (also when not connected or any request fails).
std::optional<CalendarMeeting> current_calendar_meeting();

// Calendar event ids the user chose not to record, oldest first; empty on any store error or bad shape.
std::vector<std::string> load_skipped_event_ids(shell::Shell& shell);
// The same list for rewriting it: the text entries of a stored array are kept even when other entries are
// not texts, so one bad entry does not wipe the user's choices.
std::vector<std::string> load_skipped_event_ids_for_update(shell::Shell& shell);
// Removes the legacy key "tokens" from calendar_auth.json; writes only when the key was there. Never fails.
void drop_legacy_calendar_tokens(shell::Shell& shell);
// Body of the reminder thread; never returns. Every 30 s: skipped while settings can't be read, auto_detect is
// off or a recording runs; otherwise refreshes the upcoming list (at most every 300 s) and announces a meeting
// that starts within 120 s.
// The meetings of the next 7 days; "Calendar not connected" until a sign-in is stored.
Result<std::vector<UpcomingMeeting>> upcoming_meetings(shell::Shell& shell);
// Whether a reminder round runs now: settings readable, auto_detect on, no recording running.
bool reminder_round_due(shell::Shell& shell);
[[noreturn]] void remind_meetings(shell::Shell& shell);

}  // namespace parlavine::calendar
