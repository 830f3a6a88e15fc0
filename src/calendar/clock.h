// The calendar's clocks: the current UTC time (token expiry, query windows) and the monotonic clock
// (refresh back-off). Tests replace them; the reminder loop takes its own (reminders.h).
//
// Threads: any thread; set_calendar_clock() before the work that should see it.
#pragma once

#include <chrono>
#include <functional>

namespace parlavine::calendar {

struct CalendarClock {
  std::function<std::chrono::system_clock::time_point()> utc_now;
  std::function<std::chrono::steady_clock::time_point()> steady_now;
};

CalendarClock calendar_clock();
// Empty functions restore the system's clocks.
void set_calendar_clock(CalendarClock clock);

}  // namespace parlavine::calendar
