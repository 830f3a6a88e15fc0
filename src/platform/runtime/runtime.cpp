#include "platform/runtime/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"

namespace parlavine::runtime {
namespace {

std::atomic<std::uint64_t> g_next_task_id{1};

struct Item {
  std::uint64_t id = 0;
  Job job;
  FailureHandler on_failure;
};

void report_failure(const Item& item, const std::string& text) {
  if (!item.on_failure) {
    log_line("runtime: " + text);
    return;
  }
  try {
    item.on_failure(text);
  } catch (const std::exception& e) {
    log_line("runtime: failure handler of task " + std::to_string(item.id) + " threw: " + e.what());
  } catch (...) {
    log_line("runtime: failure handler of task " + std::to_string(item.id) + " threw");
  }
}

// Thread top: nothing thrown by a job leaves here.
void run_item(Item& item) {
  try {
    item.job();
  } catch (const std::exception& e) {
    report_failure(item, task_panicked_text(e.what()));
  } catch (...) {
    report_failure(item, task_panicked_text({}));
  }
}

}  // namespace

std::string task_panicked_text(std::string_view message) {
  if (message.empty()) return "task panicked";
  return "task panicked with message \"" + std::string(message) + "\"";
}

std::string task_cancelled_text() { return "task was cancelled"; }

struct Runtime::Pool : std::enable_shared_from_this<Runtime::Pool> {
  Pool(std::string name, std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle)
      : name(std::move(name)), min_threads(min_threads), max_threads(max_threads), idle_timeout(idle) {}

  const std::string name;
  const std::size_t min_threads;  // fixed pools start and keep these
  const std::size_t max_threads;
  const std::chrono::milliseconds idle_timeout;

  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable done_cv;
  std::deque<Item> queue;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread> finished;  // ended threads, joined by the next caller
  std::size_t idle = 0;
  std::size_t busy = 0;
  bool stopping = false;

  void start_thread_locked() {
    auto self = shared_from_this();
    std::thread t([self] { self->loop(); });
    threads.emplace(t.get_id(), std::move(t));
  }

  void reap_locked() {
    std::vector<std::thread> done;
    done.swap(finished);
    for (auto& t : done) t.join();  // already past their last statement
  }

  void submit(Item item) {
    std::unique_lock<std::mutex> lock(mu);
    if (stopping) {
      lock.unlock();
      report_failure(item, task_cancelled_text());
      return;
    }
    reap_locked();
    queue.push_back(std::move(item));
    if (idle == 0 && threads.size() < max_threads) start_thread_locked();
    work_cv.notify_one();
  }

  void loop() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (queue.empty()) {
        if (stopping) break;
        ++idle;
        bool timed_out = false;
        if (threads.size() > min_threads) {
          timed_out = !work_cv.wait_for(lock, idle_timeout, [&] { return stopping || !queue.empty(); });
        } else {
          work_cv.wait(lock, [&] { return stopping || !queue.empty(); });
        }
        --idle;
        if (timed_out && queue.empty() && threads.size() > min_threads) break;
        continue;
      }
      Item item = std::move(queue.front());
      queue.pop_front();
      ++busy;
      lock.unlock();
      run_item(item);
      item = Item{};  // release captured state off the lock
      lock.lock();
      --busy;
    }
    auto it = threads.find(std::this_thread::get_id());
    if (it != threads.end()) {
      finished.push_back(std::move(it->second));
      threads.erase(it);
    }
    done_cv.notify_all();
  }

  void shutdown(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu);
    stopping = true;
    work_cv.notify_all();
    done_cv.wait_until(lock, deadline, [&] { return threads.empty(); });
    reap_locked();
    if (!threads.empty()) {
      log_line("runtime: " + std::to_string(threads.size()) + " " + name + " thread(s) still running at exit (" +
               std::to_string(busy) + " busy, " + std::to_string(queue.size()) + " queued)");
      for (auto& [id, t] : threads) t.detach();
      threads.clear();
    }
  }
};

Runtime::Runtime(RuntimeOptions options) {
  std::size_t n = options.workers;
  if (n == 0) n = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  workers_ = std::make_shared<Pool>("worker", n, n, options.blocking_idle);
  blocking_ = std::make_shared<Pool>("blocking", 0, std::max<std::size_t>(1, options.max_blocking),
                                     options.blocking_idle);
  std::lock_guard<std::mutex> lock(workers_->mu);
  for (std::size_t i = 0; i < n; ++i) workers_->start_thread_locked();
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Job job, FailureHandler on_failure) {
  workers_->submit(Item{g_next_task_id.fetch_add(1), std::move(job), std::move(on_failure)});
}

void Runtime::spawn_blocking(Job job, FailureHandler on_failure) {
  blocking_->submit(Item{g_next_task_id.fetch_add(1), std::move(job), std::move(on_failure)});
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  workers_->shutdown(deadline);
  blocking_->shutdown(deadline);
}

std::size_t Runtime::worker_count() const { return workers_->min_threads; }

}  // namespace parlavine::runtime
