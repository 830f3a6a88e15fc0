#include "dictation/state.h"

#include <exception>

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

}  // namespace parlavine::dictation
