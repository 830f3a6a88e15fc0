#include "dictation/hotkey.h"

#include <algorithm>
#include <utility>

namespace parlavine::dictation {
namespace {

using keyboard::KeyAction;

bool contains(const std::vector<uint32_t>& v, uint32_t vk) { return std::find(v.begin(), v.end(), vk) != v.end(); }

void add_once(std::vector<uint32_t>& v, uint32_t vk) {
  if (!contains(v, vk)) v.push_back(vk);
}

void key_down(HotkeyConfig& c, uint32_t vk, const std::function<bool(uint32_t)>& key_is_down,
              Clock::time_point now, KeyDecision& d) {
  // A key-up the listener never saw must not keep a key, or push-to-talk, on.
  std::erase_if(c.pressed, [&](uint32_t k) { return k != vk && !key_is_down(k); });
  if (c.started && c.combo &&
      std::none_of(c.pressed.begin(), c.pressed.end(), [&](uint32_t k) { return combo_contains_key(*c.combo, k); })) {
    c.started = false;
    d.events.push_back(true);
  }
  if (c.shortcut_recording) {
    ShortcutRecording& r = *c.shortcut_recording;
    if (!contains(r.keys, vk)) {
      r.keys.push_back(vk);
      d.recording_label = shortcut_label(r.keys);
    }
    add_once(c.pressed, vk);
    d.action = KeyAction::kSwallow;
    return;
  }
  if (!c.combo) return;
  add_once(c.pressed, vk);
  if (c.started) {
    if (!keyboard::is_modifier_vk(vk) && combo_contains_key(*c.combo, vk)) d.action = KeyAction::kSwallow;
    return;
  }
  if (!combo_matches(*c.combo, c.pressed)) {
    c.pending_hold.reset();
    return;
  }
  if (combo_is_modifier_only(*c.combo)) {
    // The modifiers' own presses always reach the application; the press waits out the hold.
    if (!c.pending_hold) {
      c.pending_hold = PendingHold{now, c.next_hold_id++};
      d.start_hold = c.pending_hold;
    }
    return;
  }
  c.started = true;
  d.events.push_back(false);
  d.action = KeyAction::kSwallow;  // the key that completed the shortcut never reaches the application
}

void key_up(HotkeyConfig& c, uint32_t vk, KeyDecision& d) {
  if (c.shortcut_recording) {
    d.action = KeyAction::kSwallow;
    if (!contains(c.pressed, vk)) return;
    std::erase(c.pressed, vk);
    if (!c.pressed.empty()) return;
    d.finished_label = shortcut_label(c.shortcut_recording->keys);
    d.finished = std::move(c.shortcut_recording);
    c.shortcut_recording.reset();
    return;
  }
  if (!c.combo) return;
  std::erase(c.pressed, vk);
  c.pending_hold.reset();  // releasing any key cancels a hold in progress
  if (c.started && combo_contains_key(*c.combo, vk)) {
    c.started = false;
    if (combo_is_modifier_only(*c.combo) && (vk == 164 || vk == 165 || vk == 91 || vk == 92))
      d.send_dummy_key = true;  // a lone Alt or Windows-key release would open a menu
    d.events.push_back(true);
    if (!keyboard::is_modifier_vk(vk)) d.action = KeyAction::kSwallow;
  }
}

}  // namespace

KeyDecision decide_key_event(HotkeyConfig& config, const keyboard::KeyEvent& event,
                             const std::function<bool(uint32_t)>& key_is_down, Clock::time_point now) {
  KeyDecision d;
  if (event.injected) return d;
  if (event.down) key_down(config, event.vk, key_is_down, now, d);
  else key_up(config, event.vk, d);
  return d;
}

bool hold_elapsed(HotkeyConfig& config, const PendingHold& hold) {
  if (config.pending_hold != hold || config.started) return false;
  config.pending_hold.reset();
  config.started = true;
  return true;
}

bool replace_combo(HotkeyConfig& config, std::optional<Combo> combo) {
  bool unchanged = combo == config.combo;
  config.combo = std::move(combo);
  if (unchanged) return false;
  config.pending_hold.reset();
  bool release = config.started;
  config.started = false;
  return release;
}

std::vector<uint32_t> swallowable_keys(const std::optional<Combo>& combo) {
  std::vector<uint32_t> keys;
  if (!combo) return keys;
  for (const KeySlot& slot : *combo)
    for (uint32_t vk : slot)
      if (!keyboard::is_modifier_vk(vk)) add_once(keys, vk);
  return keys;
}

}  // namespace parlavine::dictation
