// The calendar's commands: connect (the browser sign-in; answers the account), status (the stored sign-in's
// account, or null on any failure; a sign-in that Microsoft refuses says it must be renewed), the upcoming
// meetings, and disconnect (forgets the sign-in here; nothing is sent to Microsoft). Answers are compact
// records in field order; no token ever reaches one.
//
// Threads: connect, status and upcoming run on the blocking pool; disconnect on the main thread.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "calendar/calendar.h"

namespace parlavine::calendar {

OrderedJson account_json(const CalendarAccount& account);
OrderedJson upcoming_meeting_json(const UpcomingMeeting& meeting);

Result<OrderedJson> connect_calendar(shell::Shell& shell);
// The stored sign-in's account, or null on any failure (a failure of the job itself included).
OrderedJson calendar_status(shell::Shell& shell);
// The command: calendar_status(), or kRenewSignIn while the identity platform refuses the stored sign-in
// (calendar_sign_in_refused), so that the page asks the user to connect again.
Result<OrderedJson> calendar_status_command(shell::Shell& shell);
// The upcoming meetings; kRenewSignIn while the identity platform refuses the stored sign-in.
Result<OrderedJson> upcoming_meetings_command(shell::Shell& shell);
// Deletes the sign-in's keyring entries and the legacy store key, ignoring errors; answers null.
OrderedJson disconnect_calendar(shell::Shell& shell);

}  // namespace parlavine::calendar
