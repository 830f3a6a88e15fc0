// The keyboard listener: push-to-talk on the dictation shortcut in any application, and the capture of a
// new shortcut. It watches every key through the desktop's keyboard hook (DictationEnv::keyboard), keeps
// the held keys in a HotkeyConfig, hides the shortcut's completing key from the focused application, and
// hands each press and release of the shortcut to the session in the order they happened, one at a time
// on a worker thread, so a release is never handled before its press.
//
// Threads: every member from any thread. The hook's handler runs on the keyboard back end's thread and
// holds the record's lock only for its decision. The process-wide listener lives as long as the process;
// its worker threads keep the listener they belong to alive.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/poison_mutex.h"
#include "base/result.h"
#include "dictation/env.h"
#include "dictation/hotkey.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::dictation {

// Receives each press (released = false) and release (true) of the shortcut in order, one at a time, on the
// listener's event worker (a detached thread that runs while events are waiting). Whatever the handler
// throws is logged and ends only that event.
using ShortcutHandler = std::function<void(shell::Shell&, bool released)>;

inline constexpr const char* kListenerNotRunning = "Keyboard listener isn't running";
inline constexpr const char* kNoKeyPressed = "No key pressed. Click Change and try again.";
inline constexpr const char* kDefaultShortcut = "Ctrl+Shift+Space";
inline constexpr auto kHoldTime = std::chrono::milliseconds(250);
inline constexpr auto kRecordingWait = std::chrono::seconds(20);

class KeyboardListener : public std::enable_shared_from_this<KeyboardListener> {
 public:
  // `env` null: the installed dictation_env(), read at each use.
  explicit KeyboardListener(const DictationEnv* env = nullptr) : env_(env) {}
  KeyboardListener(const KeyboardListener&) = delete;
  KeyboardListener& operator=(const KeyboardListener&) = delete;

  void set_shortcut_handler(ShortcutHandler handler);

  // Installs `text` as the shortcut, or none (dictation off: keys pass untouched). The first call creates
  // the record and starts listening. Errors: "Couldn't read the shortcut "<text>"." (the old shortcut
  // stays), the poisoned-lock text, or why the keyboard can't be listened to (repeated on later calls
  // with a text, so the pages keep hearing it).
  Result<void> register_shortcut(shell::Shell& app, const std::optional<std::string>& text);

  // Captures the next combination pressed and released: its label ("" for a lone Esc, a cancel or a newer
  // capture), or "No key pressed. Click Change and try again." after 20 s. Blocks; call from a worker.
  Result<std::string> record_shortcut(shell::Shell& app);
  // Ends a capture in progress (its wait answers "") and empties the held keys; harmless otherwise.
  void cancel_shortcut_recording();

  // The hook's handler for one key event.
  keyboard::KeyAction on_key_event(const keyboard::KeyEvent& event);

  // The record, absent until the first register_shortcut.
  PoisonMutex<std::optional<HotkeyConfig>>& config() { return config_; }

 private:
  const DictationEnv& env() const;
  void carry_out(KeyDecision decision);
  void queue_dictation_event(bool released);
  void hand_over_dictation_events();
  void hand_over_events();
  void hand_over_event(bool released);
  void start_hold_timer(PendingHold hold);
  void emit_shortcut_recording(std::string label);

  const DictationEnv* env_;
  PoisonMutex<std::optional<HotkeyConfig>> config_;
  std::atomic<shell::Shell*> app_{nullptr};
  std::mutex handler_mu_;
  std::mutex capture_mu_;  // orders arming and disarming the keyboard capture
  ShortcutHandler handler_;
  std::mutex events_mu_;
  std::deque<bool> events_;     // under events_mu_: the events not yet handed over, oldest first
  bool events_worker_ = false;  // under events_mu_: a worker is handing them over
  std::atomic<uint64_t> next_recording_id_{1};
};

// The program's listener, over the installed dictation_env().
KeyboardListener& keyboard_listener();

// The program's listener's operations.
Result<void> register_shortcut(shell::Shell& app, const std::optional<std::string>& text);
void set_shortcut_handler(ShortcutHandler handler);
Result<std::string> record_shortcut(shell::Shell& app);
void cancel_shortcut_recording();

}  // namespace parlavine::dictation
