#include "dictation/state.h"

#include <exception>
#include <string>
#include <utility>

#include "base/log.h"

namespace parlavine::dictation {

namespace {
constexpr const char* kMicrophoneStopped = "The microphone stopped unexpectedly";
}

CaptureHandle::~CaptureHandle() {
  if (!thread_.joinable()) return;
  if (stop_) stop_->store(true);
  thread_.join();
}

Result<void> CaptureHandle::join() {
  if (outcome_) return *outcome_;
  if (thread_.joinable()) thread_.join();
  if (!result_.valid()) {
    outcome_ = Result<void>(make_error(kMicrophoneStopped));
  } else {
    try {
      outcome_ = result_.get();
    } catch (...) {
      outcome_ = Result<void>(make_error(kMicrophoneStopped));
    }
  }
  return *outcome_;
}

PoisonMutex<SessionSlot>& dictation_session() {
  static PoisonMutex<SessionSlot> slot;
  return slot;
}

std::atomic<bool>& dictation_writing() {
  static std::atomic<bool> writing{false};
  return writing;
}

bool start_detached(const char* what, std::function<void()> body) {
  try {
    std::thread([what, body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        log_line(std::string("dictation: ") + what + " failed: " + e.what());
      } catch (...) {
        log_line(std::string("dictation: ") + what + " failed");
      }
    }).detach();
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("dictation: couldn't start the ") + what + ": " + e.what());
    return false;
  }
}

}  // namespace parlavine::dictation
