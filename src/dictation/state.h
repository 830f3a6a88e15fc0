// The process-wide dictation state its threads share: the one dictation that records (dictation_session)
// and the flag that a stopped dictation is still being written (dictation_writing).
//
// Threads: any thread. The slot's lock is held only for one look, one change, one take or one store, never
// across audio work, thread starts or pill updates, and no other lock is taken while it is held.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/poison_mutex.h"
#include "base/result.h"

namespace parlavine::dictation {

// Samples shared between a session and its capture thread.
struct SampleBuffer {
  std::mutex mu;
  std::vector<float> samples;  // 16 kHz mono
};

// The capture thread and its outcome. join() waits for the thread and answers its result, or
// "The microphone stopped unexpectedly" when it ended by an exception. Joining twice answers the same.
class CaptureHandle {
 public:
  CaptureHandle() = default;
  CaptureHandle(std::thread thread, std::future<Result<void>> result, std::shared_ptr<std::atomic<bool>> stop)
      : thread_(std::move(thread)), result_(std::move(result)), stop_(std::move(stop)) {}
  CaptureHandle(CaptureHandle&&) = default;
  CaptureHandle& operator=(CaptureHandle&&) = default;
  // A thread nobody joined is stopped and joined here, so no capture outlives the last owner of its session.
  ~CaptureHandle();

  bool joinable() const { return thread_.joinable(); }
  Result<void> join();

 private:
  std::thread thread_;
  std::future<Result<void>> result_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<Result<void>> outcome_;
};

struct DictationSession {
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SampleBuffer> samples = std::make_shared<SampleBuffer>();
  std::shared_ptr<CaptureHandle> capture = std::make_shared<CaptureHandle>();
  bool hands_free = false;
};

// The slot: a session while one records. `starting` is true while a press (at `pressed_at`) sets a session
// up (capture, ducking) before storing it; a release meanwhile notes how long the keys were held in
// `released_after`, and the set-up then treats the session it stores as that release would: below 350 ms
// hands-free, else ended.
struct SessionSlot {
  std::optional<DictationSession> session;
  bool starting = false;
  std::chrono::steady_clock::time_point pressed_at;
  std::optional<std::chrono::steady_clock::duration> released_after;
};

PoisonMutex<SessionSlot>& dictation_session();
std::atomic<bool>& dictation_writing();

// Starts `body` on a new detached thread; an exception out of it is logged as "dictation: <what> failed:
// ...". False, and logged, when no thread can be started; never throws.
bool start_detached(const char* what, std::function<void()> body);

}  // namespace parlavine::dictation
