// A mutex around a value that a thread failing (throwing) while holding it leaves poisoned: every later
// lock() fails with kPoisonedLockText, for the life of the process. lock_ignoring_poison() still gives the
// value to callers that read a poisoned slot as empty.
//
// Threads: any thread. A guard must be released on the thread that took it.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

#include "base/result.h"

namespace parlavine {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T>
class PoisonMutex {
 public:
  // Holds the lock; poisons the mutex when it is destroyed while an exception unwinds past it.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), depth_(other.depth_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > depth_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // The underlying lock, for std::condition_variable waits.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : owner_(owner), lock_(owner->mu_), depth_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int depth_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the lock. Fails with kPoisonedLockText (lock released again) when the mutex is poisoned.
  Result<Guard> lock() {
    Guard g(this);
    if (poisoned_) return make_error(kPoisonedLockText);
    return Result<Guard>(std::move(g));
  }
  // Waits for the lock and hands out the value whether poisoned or not.
  Guard lock_ignoring_poison() { return Guard(this); }
  bool poisoned() {
    std::lock_guard<std::mutex> l(mu_);
    return poisoned_;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;  // under mu_
  T value_{};
};

}  // namespace parlavine
