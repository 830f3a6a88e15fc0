#include "calendar/graph.h"

#include "base/json_reader.h"
#include "base/rfc3339.h"
#include "calendar/endpoints.h"
#include "calendar/json_fields.h"
#include "platform/http/http.h"

namespace parlavine::calendar {
namespace {

using json::Node;

std::optional<CalendarEvent> read_event(const Node& node) {
  ObjectFields f(node);
  CalendarEvent e;
  e.id = f.text("id", Presence::optional_or_null);
  e.subject = f.text("subject", Presence::optional_or_null);
  if (const Node* list = f.member("attendees", Presence::optional)) {
    if (list->kind != Node::Kind::Array) return std::nullopt;
    for (const Node& item : list->items) {
      ObjectFields a(item);
      const Node* address = a.member("emailAddress", Presence::required);
      if (!a.ok()) return std::nullopt;
      ObjectFields ea(*address);
      GraphAttendee attendee;
      attendee.email_address.address = ea.text("address", Presence::optional_or_null);
      attendee.email_address.name = ea.text("name", Presence::optional_or_null);
      if (!ea.ok()) return std::nullopt;
      e.attendees.push_back(std::move(attendee));
    }
  }
  bool times_ok = true;
  for (auto [key, slot] : {std::pair{"start", &e.start}, std::pair{"end", &e.end}}) {
    if (const Node* t = f.member(key, Presence::optional_or_null)) {
      ObjectFields tf(*t);
      auto text = tf.text("dateTime", Presence::required);
      if (!tf.ok()) times_ok = false;
      else *slot = GraphDateTime{std::move(*text)};
    }
  }
  e.is_all_day = f.flag("isAllDay", false);
  e.is_cancelled = f.flag("isCancelled", false);
  e.is_online_meeting = f.flag("isOnlineMeeting", false);
  if (!f.ok() || !times_ok) return std::nullopt;
  return e;
}

bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The date and time of "YYYY-MM-DDTHH:MM:SS[.fraction]" at the start of `s`, and where it ends.
std::optional<std::pair<TimePoint, std::size_t>> parse_local_part(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && is_leap(y) ? 1 : 0) || h > 23 || mi > 59 ||
      se > 59)
    return std::nullopt;
  // TimePoint counts nanoseconds in 64 bits (1677 to 2262): other years, offset included, would overflow.
  if (y < 1678 || y > 2261) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t first = at;
    int place = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      if (place < 9) {
        nanos = nanos * 10 + (s[at] - '0');
        ++place;
      }
      ++at;
    }
    if (at == first) return std::nullopt;
    for (; place < 9; ++place) nanos *= 10;
  }
  using namespace std::chrono;
  const sys_days day = year_month_day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
  TimePoint t = TimePoint(day.time_since_epoch()) + hours{h} + minutes{mi} + seconds{se} + nanoseconds{nanos};
  return std::pair{t, at};
}

}  // namespace

std::optional<CalendarViewResponse> read_calendar_view(std::string_view body) {
  auto doc = json::parse_document(body);
  if (!doc.ok()) return std::nullopt;
  ObjectFields f(doc.value());
  const Node* list = f.member("value", Presence::required);
  if (!f.ok() || list->kind != Node::Kind::Array) return std::nullopt;
  CalendarViewResponse out;
  for (const Node& item : list->items) {
    auto event = read_event(item);
    if (!event) return std::nullopt;
    out.value.push_back(std::move(*event));
  }
  return out;
}

std::optional<TimePoint> parse_graph_time(std::string_view text) {
  auto parsed = parse_local_part(text);
  if (!parsed || parsed->second != text.size()) return std::nullopt;
  return parsed->first;
}

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  auto parsed = parse_local_part(text);
  if (!parsed) return std::nullopt;
  std::string_view zone = text.substr(parsed->second);
  if (zone == "Z" || zone == "z") return parsed->first;
  int oh, om;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) || zone[3] != ':' ||
      !digits(zone, 4, 2, om) || oh > 23 || om > 59)
    return std::nullopt;
  const auto offset = std::chrono::hours{oh} + std::chrono::minutes{om};
  return zone[0] == '+' ? parsed->first - offset : parsed->first + offset;
}

std::string format_utc(TimePoint t) { return format_rfc3339(t, std::chrono::seconds(0)); }

std::string calendar_view_url(const std::vector<std::pair<std::string, std::string>>& query) {
  return calendar_endpoints().graph + "/v1.0/me/calendarView?" + http::form_encode(query);
}

}  // namespace parlavine::calendar
