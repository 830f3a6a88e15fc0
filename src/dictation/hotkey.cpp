#include "dictation/hotkey.h"

#include <chrono>

namespace parlavine::dictation {

PoisonMutex<HotkeyConfig>& hotkey_config() {
  static PoisonMutex<HotkeyConfig> config;
  return config;
}

Result<std::string> record_shortcut() {
  std::future<std::string> answer;
  {
    auto guard = hotkey_config().lock();
    if (!guard.ok()) return guard.take_error();
    HotkeyConfig& config = **guard;
    if (!config.listener_running) return make_error(kListenerNotRunning);
    config.capture.emplace();
    answer = config.capture->sender.get_future();
  }
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    auto guard = hotkey_config().lock_ignoring_poison();
    guard->capture.reset();
    return make_error(kNoKeyPressed);
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::string();  // the capture was dropped
  }
}

void cancel_shortcut_recording() {
  auto guard = hotkey_config().lock();
  if (!guard.ok()) return;
  HotkeyConfig& config = **guard;
  if (!config.set_up) return;
  config.capture.reset();
  config.pressed.clear();
}

}  // namespace parlavine::dictation
