// Microsoft Graph's calendar-view answers and the times in them: a time that reads is written in UTC and
// read again to the same instant; the meeting in progress and the upcoming list come from the answer's events.
#include <chrono>

#include "calendar/graph.h"
#include "calendar/meeting.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

namespace {
void check_time(std::string_view text) {
  if (auto t = calendar::parse_graph_time(text)) {
    const std::string written = calendar::format_utc(*t);
    auto again = calendar::parse_rfc3339(written);
    check(again.has_value() && *again == *t, "a Graph time written in UTC reads again to the same time", written);
  }
  if (auto t = calendar::parse_rfc3339(text)) {
    auto again = calendar::parse_rfc3339(calendar::format_utc(*t));
    check(again.has_value() && *again == *t, "an RFC 3339 time written in UTC reads again to the same time");
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (size < 64) check_time(text);
  auto view = calendar::read_calendar_view(text);
  if (!view) return 0;
  std::vector<std::string> skipped;
  for (const auto& event : view->value) {
    if (event.start) check_time(event.start->date_time);
    if (event.end) check_time(event.end->date_time);
    if (event.id) skipped.push_back(*event.id);
  }
  const auto now = calendar::TimePoint(std::chrono::seconds(1'760'000'000));
  (void)calendar::choose_current_meeting(view->value, now);
  const auto upcoming = calendar::upcoming_from_events(view->value, skipped);
  check(upcoming.size() <= view->value.size(), "no more meetings than events");
  for (const auto& meeting : upcoming) check(!meeting.record, "a skipped meeting is not recorded");
  return 0;
}
