#include "calendar/clock.h"

#include <mutex>

namespace parlavine::calendar {
namespace {

std::mutex g_mu;
CalendarClock g_clock;

}  // namespace

CalendarClock calendar_clock() {
  std::lock_guard<std::mutex> l(g_mu);
  CalendarClock c = g_clock;
  if (!c.utc_now) c.utc_now = [] { return std::chrono::system_clock::now(); };
  if (!c.steady_now) c.steady_now = [] { return std::chrono::steady_clock::now(); };
  return c;
}

void set_calendar_clock(CalendarClock clock) {
  std::lock_guard<std::mutex> l(g_mu);
  g_clock = std::move(clock);
}

}  // namespace parlavine::calendar
