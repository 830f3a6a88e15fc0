// Test support: the instants around a recording's start and stop as a test saw them, and the check that a
// track covers the recording without holding the test to the scheduler's timing.
#pragma once

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "recording/capture.h"  // SteadyClock

namespace parlavine::testing {

struct Span {
  recording::SteadyClock::time_point before_start, after_start, before_stop, after_stop;
};

inline double seconds_of(recording::SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each track ends at the time from the shared start to its thread's own stop, which falls somewhere between
// the stop's call and its return: a track short of that lost time, a longer one took samples from nowhere.
// `ahead` allows for a device that hands over samples ahead of the clock.
inline void expect_covers_recording(uint64_t samples, const Span& span, const char* what, uint64_t ahead = 0) {
  double shortest = seconds_of(span.before_stop - span.after_start) * 16000.0 - 1.0;
  double longest = seconds_of(span.after_stop - span.before_start) * 16000.0 + static_cast<double>(ahead);
  EXPECT_GE(static_cast<double>(samples), shortest) << what << " is shorter than the recording";
  EXPECT_LE(static_cast<double>(samples), longest) << what << " is longer than the recording";
}

}  // namespace parlavine::testing
