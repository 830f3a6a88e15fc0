// The pure parts of the meeting in progress and of the upcoming meetings: their Graph queries and how the
// answer's events become records. The requests are in meeting.cpp and upcoming.cpp (calendar.h).
//
// Threads: pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "calendar/graph.h"

namespace parlavine::calendar {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// startDateTime = now - 600 s, endDateTime = now + 120 s, $select of the fields read.
QueryPairs current_meeting_query(TimePoint now);
// Of the events neither all-day nor cancelled, the one whose start is the fewest whole minutes from now
// (no readable start: farthest); the first in Graph's order on a tie. nullopt when none is left.
std::optional<CalendarMeeting> choose_current_meeting(const std::vector<CalendarEvent>& events, TimePoint now);

// startDateTime = now, endDateTime = now + 7 days, $select, $orderby=start/dateTime, $top=100.
QueryPairs upcoming_query(TimePoint now);
// The events that can be shown (not all-day, not cancelled, with an id and a readable start), in order,
// with `record` false for the ids in `skipped` (compared exactly).
std::vector<UpcomingMeeting> upcoming_from_events(const std::vector<CalendarEvent>& events,
                                                  const std::vector<std::string>& skipped);

}  // namespace parlavine::calendar
