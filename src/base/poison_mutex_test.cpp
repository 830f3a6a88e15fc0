#include "base/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace parlavine {

TEST(PoisonMutex, ThrowingHolderPoisonsForGood) {
  PoisonMutex<int> m(1);
  {
    auto g = m.lock();
    ASSERT_TRUE(g.ok());
    **g = 2;
  }
  EXPECT_FALSE(m.poisoned());
  std::thread t([&] {
    try {
      auto g = m.lock();
      **g = 3;
      throw std::runtime_error("task failed");
    } catch (const std::exception&) {
    }
  });
  t.join();
  EXPECT_TRUE(m.poisoned());
  for (int i = 0; i < 2; ++i) {
    auto again = m.lock();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text, "poisoned lock: another task failed inside");
  }
  EXPECT_EQ(*m.lock_ignoring_poison(), 3);
}

TEST(PoisonMutex, ExceptionAlreadyInFlightDoesNotPoison) {
  PoisonMutex<int> m;
  try {
    struct Cleanup {
      PoisonMutex<int>& m;
      ~Cleanup() {
        // Locked and released during unwinding, but not failed inside: stays sound.
        auto g = m.lock();
      }
    } c{m};
    throw std::runtime_error("outer");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(m.poisoned());
  EXPECT_TRUE(m.lock().ok());
}

}  // namespace parlavine
