// The calendar's commands. Until the Microsoft sign-in is built: connect answers that the feature is not
// built yet, status answers null, the upcoming list answers "Calendar not connected", and disconnect removes
// whatever sign-in is stored.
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
// The stored sign-in's account, or null on any failure.
OrderedJson calendar_status(shell::Shell& shell);
Result<OrderedJson> upcoming_meetings_command(shell::Shell& shell);
// Deletes the credential entries of the sign-in and the legacy store key, ignoring errors; answers null.
OrderedJson disconnect_calendar(shell::Shell& shell);

}  // namespace parlavine::calendar
