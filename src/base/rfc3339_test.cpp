#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace parlavine {
namespace {

using namespace std::chrono;

TEST(Rfc3339, TheWallClockOfTheOffsetAndTheOffset) {
  const sys_time<nanoseconds> t = sys_days{2025y / 3 / 4} + 23h + 30min + 250ms;
  const std::pair<seconds, const char*> cases[] = {
      {0s, "2025-03-04T23:30:00.250+00:00"},
      {1h, "2025-03-05T00:30:00.250+01:00"},
      {-(3h + 30min), "2025-03-04T20:00:00.250-03:30"},
      {5h + 45min, "2025-03-05T05:15:00.250+05:45"},
  };
  for (const auto& [offset, text] : cases) EXPECT_EQ(format_rfc3339(t, offset), text);
  EXPECT_EQ(format_rfc3339(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 1us, -1h), "1969-12-31T22:59:59.000001-01:00");
}

}  // namespace
}  // namespace parlavine
