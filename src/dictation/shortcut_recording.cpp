// Shortcut capture: the listener's record_shortcut and cancel_shortcut_recording.
#include <utility>

#include "base/log.h"
#include "dictation/listener.h"

namespace parlavine::dictation {

Result<std::string> KeyboardListener::record_shortcut(shell::Shell& app) {
  bool need_listener = true;
  std::optional<std::string> listener_error;
  {
    auto guard = config_.lock();
    if (guard.ok() && **guard) {
      need_listener = false;
      listener_error = (**guard)->listener_error;
    }
  }
  if (need_listener) PV_TRY_VOID(register_shortcut(app, std::nullopt));
  if (listener_error) return make_error(*listener_error);

  const uint64_t id = next_recording_id_++;
  std::future<std::string> answer;
  keyboard::KeyboardHook* keys = env().keyboard;
  {
    // The keyboard is taken before the recording is armed, so no key of it reaches the application.
    std::lock_guard<std::mutex> capture(capture_mu_);
    if (keys) {
      auto grabbed = keys->set_capture_all(true);
      if (!grabbed) log_line("dictation: couldn't take the keyboard for the shortcut: " + grabbed.error().text);
    }
    auto arm = [&]() -> Result<std::future<std::string>> {
      auto guard = config_.lock();
      if (!guard.ok()) return guard.take_error();
      if (!**guard) return make_error(kListenerNotRunning);
      HotkeyConfig& c = ***guard;
      c.pressed.clear();
      c.shortcut_recording.reset();  // a capture still waiting answers ""
      c.shortcut_recording.emplace();
      c.shortcut_recording->id = id;
      return c.shortcut_recording->sender.get_future();
    };
    auto armed = arm();
    if (!armed) {
      if (keys) (void)keys->set_capture_all(false);
      return armed.take_error();
    }
    answer = std::move(*armed);
  }

  const Clock::time_point since = env().now();
  bool timed_out = false;
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (env().now() - since >= kRecordingWait) {
      timed_out = true;
      break;
    }
  }

  {
    std::lock_guard<std::mutex> capture(capture_mu_);
    bool newer = false;
    {
      auto guard = config_.lock();
      if (guard.ok() && **guard) {
        HotkeyConfig& c = ***guard;
        newer = c.shortcut_recording && c.shortcut_recording->id != id;
        if (!newer) {
          c.shortcut_recording.reset();
          c.pressed.clear();
        }
      }
    }
    if (keys && !newer) (void)keys->set_capture_all(false);
  }

  if (timed_out) return make_error(kNoKeyPressed);
  try {
    std::string label = answer.get();
    if (label == "Esc") label.clear();  // Escape alone: no shortcut
    return label;
  } catch (const std::future_error&) {
    return std::string();  // cancelled, or replaced by a newer capture
  }
}

void KeyboardListener::cancel_shortcut_recording() {
  auto guard = config_.lock();
  if (!guard.ok() || !**guard) return;
  (**guard)->shortcut_recording.reset();
  (**guard)->pressed.clear();
}

}  // namespace parlavine::dictation
