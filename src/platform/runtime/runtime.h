// The async runtime of the command bridge: a fixed pool of workers for command tasks and a growable pool
// for blocking work (file, network, model and capture work started by commands).
//
// Threads: every method may be called from any thread. A job that throws is caught at the top of its
// thread; its failure handler gets the task-failure text and the runtime carries on. Nothing is detached:
// shutdown() (also run by the destructor) waits for running work and logs any job still running when
// its grace period ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace parlavine::runtime {

using Job = std::function<void()>;
// Called once, on the job's own thread, when the job throws (or with the cancelled text when the job
// never ran because the runtime was shutting down).
using FailureHandler = std::function<void(const std::string& text)>;

// The text a caller gets for a task that ended abnormally: `task panicked with message "boom"`,
// `task panicked` (no message), or `task was cancelled`.
std::string task_panicked_text(std::string_view message);
std::string task_cancelled_text();

struct RuntimeOptions {
  std::size_t workers = 0;            // 0: one per processor, at least 2
  std::size_t max_blocking = 512;     // upper bound of the blocking pool
  std::chrono::milliseconds blocking_idle{10'000};  // an idle blocking thread ends after this
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Queues `job` on the command workers. Work that waits for the user (the folder picker) may run here;
  // long local or network work belongs on the blocking pool.
  void spawn(Job job, FailureHandler on_failure = {});
  // Queues `job` on the blocking pool, starting a new thread when none is idle (up to max_blocking).
  void spawn_blocking(Job job, FailureHandler on_failure = {});

  // Runs `work` on the blocking pool and hands its result to `done` on the same thread, so no command
  // worker waits meanwhile. When `work` throws, `done` gets the task-failure text as its error.
  template <typename T>
  void run_blocking(std::function<Result<T>()> work, std::function<void(Result<T>)> done) {
    struct Once {
      std::function<void(Result<T>)> done;
      bool called = false;  // touched only by the one thread that runs the job
      void operator()(Result<T> r) {
        if (called) return;
        called = true;
        done(std::move(r));
      }
    };
    auto once = std::make_shared<Once>(Once{std::move(done)});
    spawn_blocking([work = std::move(work), once] { (*once)(work()); },
                   [once](const std::string& text) { (*once)(Result<T>(make_error(text))); });
  }

  // Stops taking work (later jobs get the cancelled text), lets queued jobs run, and waits up to `grace`
  // for all threads; threads still busy then are logged and left to end with the process.
  void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

  std::size_t worker_count() const;

 private:
  struct Pool;
  std::shared_ptr<Pool> workers_;  // shared with its threads, so a thread left running never outlives it
  std::shared_ptr<Pool> blocking_;
};

}  // namespace parlavine::runtime
