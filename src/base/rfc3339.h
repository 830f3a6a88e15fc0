// RFC 3339 timestamps as the program writes them: "2025-03-04T09:30:00.250+01:00", the fraction in 3, 6 or
// 9 digits and only when the nanoseconds are not zero.
// Threads: pure function, any thread.
#pragma once

#include <chrono>
#include <string>

namespace parlavine {

// `t` as a clock `utc_offset` ahead of UTC shows it, then that offset as ±HH:MM (whole minutes).
std::string format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> t, std::chrono::seconds utc_offset);

}  // namespace parlavine
