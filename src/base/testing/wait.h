// Test helper: waits for work on other threads (detached workers, other processes) without a timed assert.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace parlavine::testing {

// Polls `done` every 5 ms for up to 10 s of real time; the bound only keeps a broken build from hanging.
inline bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace parlavine::testing
