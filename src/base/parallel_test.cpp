#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

namespace parlavine {

// Whichever work throws (the caller's share, a worker's, several), the caller gets an exception once every
// other work has run to its end, and no thread is left running.
TEST(RunParallel, AnExceptionOnAnyThreadReachesTheCallerAfterEveryWorkEnded) {
  struct Case {
    const char* name;
    size_t throwing_from, throwing_to;  // work(i) throws for i in [from, to)
  };
  for (const Case c : {Case{"the caller's share", 0, 1}, Case{"one worker", 2, 3}, Case{"every worker", 1, 4},
                       Case{"all of them", 0, 4}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> ended{0};
    bool caught = false;
    try {
      run_parallel(4, [&](size_t i) {
        if (i >= c.throwing_from && i < c.throwing_to) {
          if (i % 2) throw std::bad_alloc();
          throw std::runtime_error("work " + std::to_string(i));
        }
        ++ended;
      });
    } catch (const std::exception&) {
      caught = true;
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(ended.load(), 4 - int(c.throwing_to - c.throwing_from));
  }
  std::atomic<int> ran{0};
  run_parallel(3, [&](size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace parlavine
