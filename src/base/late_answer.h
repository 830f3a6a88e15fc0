// A call that may never return (a file system on a share that doesn't answer, a request to a service), run
// on a thread of its own so that the caller waits for it only as long as it chooses.
//
// Threads: ask_on_thread returns at once; its thread is detached and holds only the call and the shared
// LateAnswer. LateAnswer may be used from any thread.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace parlavine {

// The answer of one call, handed from the thread that made it to whoever waits for it.
template <typename T>
class LateAnswer {
 public:
  // The answering thread. False when nobody waits for it any more (the answer is dropped).
  bool publish(T value) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (abandoned_) return false;
      value_ = std::move(value);
    }
    cv_.notify_all();
    return true;
  }
  // The answer, waiting until `deadline` at most; none when it has not come by then.
  std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_until(l, deadline, [this] { return value_.has_value(); });
    return value_;
  }
  // Nobody will wait any more: a later answer is dropped. True when the answer had come already.
  bool abandon() {
    std::lock_guard<std::mutex> l(mu_);
    abandoned_ = true;
    return value_.has_value();
  }
  bool abandoned() {
    std::lock_guard<std::mutex> l(mu_);
    return abandoned_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool abandoned_ = false;
};

// Runs `call` on a detached thread named `thread_name` (at most 15 characters) and returns where its answer
// comes; `dropped` (may be empty) gets an answer that came after it was abandoned. Null when no thread could
// be started (`why` then says why). `call` must not throw.
template <typename T>
std::shared_ptr<LateAnswer<T>> ask_on_thread(const char* thread_name, std::function<T()> call,
                                             std::function<void(const T&)> dropped, std::string* why) {
  auto answer = std::make_shared<LateAnswer<T>>();
  try {
    std::thread([thread_name, call = std::move(call), dropped = std::move(dropped), answer] {
      pthread_setname_np(pthread_self(), thread_name);
      T value = call();
      if (!answer->publish(value) && dropped) dropped(value);
    }).detach();
  } catch (const std::system_error& e) {
    if (why) *why = e.code().message();
    return nullptr;
  }
  return answer;
}

}  // namespace parlavine
