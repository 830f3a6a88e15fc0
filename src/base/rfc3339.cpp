#include "base/rfc3339.h"

#include <cstdio>

namespace parlavine {

std::string format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> t, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  const sys_time<nanoseconds> wall = t + utc_offset;
  const sys_days day = floor<days>(wall);
  const year_month_day ymd{day};
  const nanoseconds in_day = wall - day;
  const long long secs = duration_cast<seconds>(in_day).count();
  const long long nanos = in_day.count() % 1'000'000'000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60,
                secs % 60);
  std::string out = buf;
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1'000'000);
    else if (nanos % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1000);
    else std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    out += buf;
  }
  const long long offset_min = duration_cast<minutes>(utc_offset).count();
  const long long abs_min = offset_min < 0 ? -offset_min : offset_min;
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset_min < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
  return out + buf;
}

}  // namespace parlavine
