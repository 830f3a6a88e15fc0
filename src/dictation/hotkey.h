// The keyboard listener's record (HotkeyConfig) and its decision for one key event, as a pure function of
// the record, the event and the keys held now. The listener (listener.h) runs the decision under the
// record's lock and carries out what it asks for after releasing it.
//
// Threads: a HotkeyConfig is only read and written under its owner's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "dictation/shortcut.h"
#include "platform/keyboard/keyboard.h"

namespace parlavine::dictation {

using Clock = std::chrono::steady_clock;

// A shortcut being recorded: the keys pressed since it began (first-press order, each once) and the channel
// to the waiting record_shortcut. Dropping the sender unfulfilled ends that wait with "".
struct ShortcutRecording {
  uint64_t id = 0;  // which record_shortcut armed it
  std::vector<uint32_t> keys;
  std::promise<std::string> sender;
};

// A modifier-only shortcut completed and waiting out its hold time.
struct PendingHold {
  Clock::time_point since;
  uint64_t id = 0;  // tells a replaced hold from the current one even on a coarse clock
  bool operator==(const PendingHold&) const = default;
};

struct HotkeyConfig {
  std::optional<Combo> combo;         // absent while dictation is off
  std::vector<uint32_t> pressed;      // keys seen down and not yet up, first-seen order, each once
  std::optional<PendingHold> pending_hold;
  bool started = false;               // a press went to the session and its release not yet
  std::optional<ShortcutRecording> shortcut_recording;
  uint64_t next_hold_id = 1;
  // Set when the keyboard could not be listened to (no X11 session): the text every later call reports.
  std::optional<std::string> listener_error;
};

// What the listener does after deciding one event, in this order: the dummy key, the session events, the
// hold timer, the recording's event, the recording's answer.
struct KeyDecision {
  keyboard::KeyAction action = keyboard::KeyAction::kPass;
  bool send_dummy_key = false;
  std::vector<bool> events;                   // the session's events (released or not), in order
  std::optional<PendingHold> start_hold;      // start a hold timer for this hold
  std::optional<std::string> recording_label; // emit "shortcut-recording" with this label
  std::optional<ShortcutRecording> finished;  // a recording that ended: send it finished_label
  std::string finished_label;
};

// Decides one key event and updates `config`. `key_is_down` answers whether a key is held now (stale keys
// are dropped with it); `now` stamps a new hold. Injected events (our own strokes) pass and change nothing.
KeyDecision decide_key_event(HotkeyConfig& config, const keyboard::KeyEvent& event,
                             const std::function<bool(uint32_t)>& key_is_down, Clock::time_point now);

// The hold timer's check after its wait: starts push-to-talk when `hold` is still the pending one.
// True when a press must be sent.
bool hold_elapsed(HotkeyConfig& config, const PendingHold& hold);

// Installs a new combination (none: dictation off). An unchanged combination keeps a push-to-talk in
// progress, so its release still ends it; otherwise one in progress is ended. True when a release must be
// sent for it.
bool replace_combo(HotkeyConfig& config, std::optional<Combo> combo);

// The keys the desktop may hide for `combo`: its non-modifier alternatives (modifiers always pass).
std::vector<uint32_t> swallowable_keys(const std::optional<Combo>& combo);

}  // namespace parlavine::dictation
