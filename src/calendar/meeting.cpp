#include "calendar/meeting.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "calendar/clock.h"
#include "calendar/graph_http.h"
#include "calendar/texts.h"

namespace parlavine::calendar {
namespace {

constexpr std::int64_t kFarthest = std::numeric_limits<std::int64_t>::max();

std::int64_t minutes_from(const CalendarEvent& e, TimePoint now) {
  if (!e.start) return kFarthest;
  auto t = parse_graph_time(e.start->date_time);
  if (!t) return kFarthest;
  // Nanoseconds apart, unless that overflows (a start centuries away): then it is as far as can be.
  std::int64_t nanos = 0;
  if (__builtin_sub_overflow(t->time_since_epoch().count(), now.time_since_epoch().count(), &nanos)) return kFarthest;
  const std::int64_t secs = nanos / 1'000'000'000;
  const std::int64_t mins = secs / 60;
  return mins < 0 ? -mins : mins;
}

}  // namespace

QueryPairs current_meeting_query(TimePoint now) {
  using std::chrono::seconds;
  return {{"startDateTime", format_utc(now - seconds(600))},
          {"endDateTime", format_utc(now + seconds(120))},
          {"$select", "id,subject,attendees,start,isAllDay,isCancelled"}};
}

std::optional<CalendarMeeting> choose_current_meeting(const std::vector<CalendarEvent>& events, TimePoint now) {
  const CalendarEvent* kept = nullptr;
  std::int64_t kept_distance = kFarthest;
  for (const CalendarEvent& e : events) {
    if (e.is_all_day || e.is_cancelled) continue;
    const std::int64_t distance = minutes_from(e, now);
    if (!kept || distance < kept_distance) {
      kept = &e;
      kept_distance = distance;
    }
  }
  if (!kept) return std::nullopt;
  CalendarMeeting m;
  for (const GraphAttendee& a : kept->attendees) m.attendees.push_back(a.email_address);
  m.id = kept->id;
  m.subject = kept->subject;
  return m;
}

Result<std::optional<CalendarMeeting>> current_calendar_meeting() {
  PV_TRY(std::string token, valid_calendar_token());
  const TimePoint now = calendar_clock().utc_now();
  PV_TRY(http::Response response, graph_get(calendar_view_url(current_meeting_query(now)), token));
  if (!http::is_success(response.head.status))
    return make_error(kCalendarLoadPrefix + http::status_text(response.head.status) + ")");
  auto view = read_calendar_view(response.body);
  if (!view) return make_error(http::kDecodeErrorText);
  return choose_current_meeting(view->value, now);
}

}  // namespace parlavine::calendar
