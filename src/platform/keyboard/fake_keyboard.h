// Test double of KeyboardHook: events are fed by the test and answered with the handler's decision; strokes
// sent are recorded (and, with `echo_sent`, fed back as injected events, as the desktop would).
#pragma once

#include <mutex>
#include <optional>
#include <set>

#include "platform/keyboard/keyboard.h"

namespace parlavine::keyboard {

class FakeKeyboardHook final : public KeyboardHook {
 public:
  Result<void> start(KeyHandler handler) override {
    std::lock_guard<std::mutex> l(mu_);
    if (start_error) return make_error(*start_error);
    handler_ = std::move(handler);
    return {};
  }
  void set_swallowable_keys(std::vector<uint32_t> vks) override {
    std::lock_guard<std::mutex> l(mu_);
    swallowable_ = std::move(vks);
  }
  Result<void> set_capture_all(bool on) override {
    std::lock_guard<std::mutex> l(mu_);
    capture_all_ = on;
    return {};
  }
  bool is_key_down(uint32_t vk) override {
    std::lock_guard<std::mutex> l(mu_);
    return held_.count(vk) > 0;
  }
  Result<void> send_keys(const std::vector<KeyStroke>& strokes) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (send_error) return make_error(*send_error);
      sent_.insert(sent_.end(), strokes.begin(), strokes.end());
    }
    if (echo_sent)
      for (const KeyStroke& s : strokes) feed({s.vk, s.down, true}, false);
    return {};
  }

  // Feeds one event as the desktop would (updating the held keys unless `track` is false) and returns the
  // handler's decision; kPass when not started.
  KeyAction feed(KeyEvent e, bool track = true) {
    KeyHandler h;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (track) {
        if (e.down) held_.insert(e.vk);
        else held_.erase(e.vk);
      }
      h = handler_;
    }
    return h ? h(e) : KeyAction::kPass;
  }
  // Marks a key held or not without an event (a key-up the listener never saw).
  void set_held(uint32_t vk, bool down) {
    std::lock_guard<std::mutex> l(mu_);
    if (down) held_.insert(vk);
    else held_.erase(vk);
  }
  bool started() {
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<bool>(handler_);
  }
  std::vector<uint32_t> swallowable() {
    std::lock_guard<std::mutex> l(mu_);
    return swallowable_;
  }
  bool capture_all() {
    std::lock_guard<std::mutex> l(mu_);
    return capture_all_;
  }
  std::vector<KeyStroke> sent() {
    std::lock_guard<std::mutex> l(mu_);
    return sent_;
  }

  std::optional<std::string> start_error;
  std::optional<std::string> send_error;
  bool echo_sent = false;

 private:
  std::mutex mu_;
  KeyHandler handler_;
  std::vector<uint32_t> swallowable_;
  bool capture_all_ = false;
  std::set<uint32_t> held_;
  std::vector<KeyStroke> sent_;
};

}  // namespace parlavine::keyboard
