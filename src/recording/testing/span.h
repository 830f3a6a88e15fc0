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

// Each track runs at least from the shared start to its thread's own stop, which comes after the stop's call
// began and after the start returned: a shorter track lost time. A longer one is allowed: samples the device
// hands over late (after a stall) are kept, never removed.
inline void expect_covers_recording(uint64_t samples, const Span& span, const char* what) {
  double shortest = seconds_of(span.before_stop - span.after_start) * 16000.0 - 1.0;
  EXPECT_GE(static_cast<double>(samples), shortest) << what << " is shorter than the recording";
}

}  // namespace parlavine::testing
