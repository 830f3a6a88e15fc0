// Calendar services the rest of the program calls: the Microsoft 365 account, the meeting in progress, the
// meetings of the next seven days and the user's per-meeting record choices (meeting_prefs.json).
// Every Graph read takes its token from the token store (token_store.h).
//
// Threads: every function may run on any thread but the UI thread (they make requests of up to 30 s, after
// a token refresh); none touches the GTK main loop.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "calendar/token_store.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::calendar {

// The signed-in calendar account.
struct CalendarAccount {
  std::optional<std::string> display_name;
  std::optional<std::string> email;  // mail address (also when empty), else the user principal name
  // All the user's own addresses the account gives: mail, userPrincipalName, then otherMails; no empty
  // ones, each once (compared without case).
  std::vector<std::string> addresses;
};

// One attendee's address as Graph gives it.
struct GraphEmailAddress {
  std::optional<std::string> name;
  std::optional<std::string> address;
};
using CalendarAttendee = GraphEmailAddress;

// The calendar meeting in progress.
struct CalendarMeeting {
  std::vector<CalendarAttendee> attendees;  // in the calendar's order
  std::optional<std::string> id;
  std::optional<std::string> subject;
};

// One upcoming meeting as the pages see it; start and end are RFC 3339 texts in UTC ("+00:00").
struct UpcomingMeeting {
  std::string id;
  std::optional<std::string> subject;
  std::string start;
  std::string end;
  unsigned attendee_count = 0;
  bool is_online = false;
  bool record = true;  // false when the id is in "skipped_event_ids"
};

// The store file of per-meeting record choices and its key: calendar event ids, oldest first.
inline constexpr const char* kMeetingPrefsFile = "meeting_prefs.json";
inline constexpr const char* kSkippedEventIdsKey = "skipped_event_ids";
inline constexpr std::size_t kMaxSkippedEventIds = 500;

// The signed-in user for `access_token` (GET /v1.0/me with displayName, mail, userPrincipalName and
// otherMails; an otherMails that is not a list of texts is passed over). Errors: the client's text,
// "Couldn't read account info (401 Unauthorized)", "error decoding response body".
Result<CalendarAccount> fetch_account(const std::string& access_token);
// The meeting whose start is nearest to now among those between 600 s ago and 120 s ahead; none when there
// is no such meeting. Errors, when it can't be told: the token's text ("Calendar not connected", a refused
// refresh), the client's text, "Couldn't load your calendar (<status>)", "error decoding response body".
Result<std::optional<CalendarMeeting>> current_calendar_meeting();
// The meetings of the next 7 days in Graph's order, marked with the record choices. Errors: the token's
// text, the client's text, "Couldn't load your calendar (<status>)", "error decoding response body".
Result<std::vector<UpcomingMeeting>> fetch_upcoming_meetings(shell::Shell& shell);

// Calendar event ids the user chose not to record, oldest first; empty on any store error or bad shape.
std::vector<std::string> load_skipped_event_ids(shell::Shell& shell);
// The same list for rewriting it: the text entries of a stored array are kept even when other entries are
// not texts, so one bad entry does not wipe the user's choices.
std::vector<std::string> load_skipped_event_ids_for_update(shell::Shell& shell);

}  // namespace parlavine::calendar
