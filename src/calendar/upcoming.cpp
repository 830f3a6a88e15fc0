#include <algorithm>

#include "calendar/clock.h"
#include "calendar/graph_http.h"
#include "calendar/meeting.h"
#include "calendar/texts.h"
#include "platform/store/store.h"

namespace parlavine::calendar {
namespace {

// The stored list; `strict`: nothing unless every entry is a text.
std::vector<std::string> stored_skipped_ids(shell::Shell& shell, bool strict) {
  auto prefs = store::open_store(shell, kMeetingPrefsFile);
  if (!prefs.ok()) return {};
  std::optional<Json> value = (*prefs)->get(kSkippedEventIdsKey);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> ids;
  for (const Json& item : *value) {
    if (item.is_string()) ids.push_back(item.get<std::string>());
    else if (strict) return {};
  }
  return ids;
}

}  // namespace

std::vector<std::string> load_skipped_event_ids(shell::Shell& shell) { return stored_skipped_ids(shell, true); }

std::vector<std::string> load_skipped_event_ids_for_update(shell::Shell& shell) {
  return stored_skipped_ids(shell, false);
}

QueryPairs upcoming_query(TimePoint now) {
  return {{"startDateTime", format_utc(now)},
          {"endDateTime", format_utc(now + std::chrono::seconds(604800))},
          {"$select", "id,subject,attendees,start,end,isAllDay,isCancelled,isOnlineMeeting"},
          {"$orderby", "start/dateTime"},
          {"$top", "100"}};
}

std::vector<UpcomingMeeting> upcoming_from_events(const std::vector<CalendarEvent>& events,
                                                  const std::vector<std::string>& skipped) {
  std::vector<UpcomingMeeting> out;
  for (const CalendarEvent& e : events) {
    if (e.is_all_day || e.is_cancelled || !e.id || !e.start) continue;
    auto start = parse_graph_time(e.start->date_time);
    if (!start) continue;
    std::optional<TimePoint> end;
    if (e.end) end = parse_graph_time(e.end->date_time);
    UpcomingMeeting m;
    m.id = *e.id;
    m.subject = e.subject;
    m.start = format_utc(*start);
    m.end = format_utc(end.value_or(*start));
    m.attendee_count = static_cast<unsigned>(e.attendees.size());
    m.is_online = e.is_online_meeting;
    m.record = std::find(skipped.begin(), skipped.end(), *e.id) == skipped.end();
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<UpcomingMeeting>> fetch_upcoming_meetings(shell::Shell& shell) {
  PV_TRY(std::string token, valid_calendar_token());
  const TimePoint now = calendar_clock().utc_now();
  PV_TRY(http::Response response, graph_get(calendar_view_url(upcoming_query(now)), token));
  if (!http::is_success(response.head.status))
    return make_error(kCalendarLoadPrefix + http::status_text(response.head.status) + ")");
  auto view = read_calendar_view(response.body);
  if (!view) return make_error(http::kDecodeErrorText);
  return upcoming_from_events(view->value, load_skipped_event_ids(shell));
}

}  // namespace parlavine::calendar
