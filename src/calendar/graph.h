// Microsoft Graph's calendar-view answers as the calendar reads them, and the times in them. Graph is never
// asked for another time zone, so an event's dateTime is UTC and is always read as UTC.
//
// Threads: pure functions, any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"

namespace parlavine::calendar {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct GraphDateTime {
  std::string date_time;  // "dateTime", e.g. "2025-03-04T09:30:00.0000000"
};

struct GraphAttendee {
  GraphEmailAddress email_address;
};

struct CalendarEvent {
  std::optional<std::string> id;
  std::optional<std::string> subject;
  std::vector<GraphAttendee> attendees;
  std::optional<GraphDateTime> start;
  std::optional<GraphDateTime> end;
  bool is_all_day = false;
  bool is_cancelled = false;
  bool is_online_meeting = false;
};

struct CalendarViewResponse {
  std::vector<CalendarEvent> value;
};

// The whole answer body; nullopt when any part of it is unreadable (not JSON, text after it, `value` missing,
// a wrong type, a key given twice, an attendee without emailAddress, a start without dateTime).
std::optional<CalendarViewResponse> read_calendar_view(std::string_view body);

// "%Y-%m-%dT%H:%M:%S" with an optional fraction (the first nine digits count) as UTC; nothing may follow
// (no "Z", no offset). nullopt for anything else, an invalid date or time included.
std::optional<TimePoint> parse_graph_time(std::string_view text);
// "2025-03-04T09:30:00+00:00"; a fraction of 3, 6 or 9 digits only when the nanoseconds are not zero.
std::string format_utc(TimePoint t);
// A time in RFC 3339 with any offset ("Z" or "+01:00"); nullopt when unreadable.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// The calendar-view URL with the query pairs form-encoded in order.
std::string calendar_view_url(const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace parlavine::calendar
