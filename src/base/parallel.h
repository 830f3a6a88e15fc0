// Work shared over threads that are all joined before the caller goes on.
#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace parlavine {

// Runs work(i) for i in [0, count): work(0) on the caller's thread, the others on threads of their own, and
// joins them all before it returns or rethrows. What a work(i) throws, on any thread, is thrown to the caller
// once every thread is joined (the first one thrown, when several throw). Throws std::system_error when a
// thread can't be started.
template <typename Work>
void run_parallel(size_t count, Work&& work) {
  std::mutex mutex;
  std::exception_ptr first;
  auto guarded = [&](size_t i) {
    try {
      work(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  auto join = [&] {
    for (auto& t : threads) t.join();
  };
  try {
    for (size_t i = 1; i < count; ++i) threads.emplace_back([&guarded, i] { guarded(i); });
  } catch (...) {
    join();
    throw;
  }
  guarded(size_t(0));
  join();
  if (first) std::rethrow_exception(first);
}

}  // namespace parlavine
