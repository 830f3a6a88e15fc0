// The keyboard listener's process-wide state (HotkeyConfig), behind one poisonable mutex. Until the listener
// is built it is never set up, so shortcut capture answers "Keyboard listener isn't running".
//
// Threads: any thread, under hotkey_config()'s lock; hold it only briefly.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/poison_mutex.h"
#include "base/result.h"

namespace parlavine::dictation {

struct ShortcutCapture {
  std::vector<uint32_t> keys;          // keys captured so far
  std::promise<std::string> sender;    // a waiting record_shortcut receives the label; dropping it ends the wait
};

struct HotkeyConfig {
  bool set_up = false;                    // the listener state has been set up
  bool listener_running = false;          // the thread "dictation-keyboard" was started
  std::optional<ShortcutCapture> capture; // absent when no capture is pending
  std::vector<uint32_t> pressed;          // keys the listener believes held
};

PoisonMutex<HotkeyConfig>& hotkey_config();

inline constexpr const char* kListenerNotRunning = "Keyboard listener isn't running";
inline constexpr const char* kNoKeyPressed = "No key pressed. Click Change and try again.";

// Arms a capture and waits up to 20 s for the combination's label; "" when the capture is dropped first.
Result<std::string> record_shortcut();
// Drops a pending capture (ending a waiting record_shortcut) and empties the pressed-key set; harmless when
// nothing is pending or the listener was never set up.
void cancel_shortcut_recording();

}  // namespace parlavine::dictation
