// Process-wide settings that have a build default and may be replaced at run time: a value that reads as
// its fallback until it is set, and the run-time override of a text field from the environment.
//
// Threads: any thread; get() sees the last set().
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace parlavine {

template <typename T>
class Settable {
 public:
  // `fallback` is asked on each get() until set() is called.
  constexpr explicit Settable(T (*fallback)()) : fallback_(fallback) {}
  Settable(const Settable&) = delete;
  Settable& operator=(const Settable&) = delete;

  // The value last set, else fallback().
  T get() const {
    std::lock_guard<std::mutex> l(mu_);
    return value_ ? *value_ : fallback_();
  }
  void set(T value) {
    std::lock_guard<std::mutex> l(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
  T (*fallback_)();
};

// Replaces `field` with the environment variable `name` when it is set and not empty.
void override_from_env(const char* name, std::string& field);

}  // namespace parlavine
