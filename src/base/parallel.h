// Work shared over threads that are all joined before the caller goes on.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

namespace parlavine {

// Runs work(i) for i in [0, count): work(0) on the caller's thread, the others on threads of their own, and
// joins them all before it returns or rethrows. Throws std::system_error when a thread can't be started, and
// what work(0) throws.
template <typename Work>
void run_parallel(size_t count, Work&& work) {
  std::vector<std::thread> threads;
  auto join = [&] {
    for (auto& t : threads) t.join();
  };
  try {
    for (size_t i = 1; i < count; ++i) threads.emplace_back([&work, i] { work(i); });
    work(size_t(0));
  } catch (...) {
    join();
    throw;
  }
  join();
}

}  // namespace parlavine
