#include "dictation/listener.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "dictation/state.h"
#include "platform/shell/shell.h"

namespace parlavine::dictation {

using keyboard::KeyAction;

const DictationEnv& KeyboardListener::env() const { return env_ ? *env_ : dictation_env(); }

void KeyboardListener::set_shortcut_handler(ShortcutHandler handler) {
  std::lock_guard<std::mutex> l(handler_mu_);
  handler_ = std::move(handler);
}

Result<void> KeyboardListener::register_shortcut(shell::Shell& app, const std::optional<std::string>& text) {
  shell::Shell* none = nullptr;
  app_.compare_exchange_strong(none, &app);
  std::optional<Combo> combo;
  if (text) {
    combo = parse_shortcut(*text);
    if (!combo) return make_error("Couldn't read the shortcut \"" + *text + "\".");
  }
  bool first = false;
  bool release = false;
  std::optional<std::string> listener_error;
  std::vector<uint32_t> swallowable;
  {
    auto guard = config_.lock();
    if (!guard.ok()) return guard.take_error();
    std::optional<HotkeyConfig>& slot = **guard;
    if (!slot) {
      slot.emplace();
      first = true;
    }
    release = replace_combo(*slot, std::move(combo));
    if (release) queue_dictation_event(true);  // under the record's lock: in order with the hook's events
    swallowable = swallowable_keys(slot->combo);
    listener_error = slot->listener_error;
  }
  if (release) hand_over_dictation_events();

  keyboard::KeyboardHook* keys = env().keyboard;
  if (first) {
    std::weak_ptr<KeyboardListener> self = weak_from_this();
    Result<void> started = make_error(kListenerNotRunning);
    if (keys) {
      started = keys->start([self](const keyboard::KeyEvent& e) {
        auto listener = self.lock();
        return listener ? listener->on_key_event(e) : KeyAction::kPass;
      });
    }
    if (!started) {
      log_line("dictation: couldn't listen to the keyboard");
      config_.lock_ignoring_poison()->value().listener_error = started.error().text;
      return started;
    }
  } else if (listener_error) {
    if (text) return make_error(*listener_error);
    return {};
  }
  if (keys) keys->set_swallowable_keys(std::move(swallowable));
  return {};
}

KeyAction KeyboardListener::on_key_event(const keyboard::KeyEvent& event) {
  if (event.injected) return KeyAction::kPass;  // our own strokes never change any state
  try {
    KeyDecision decision;
    {
      auto guard = config_.lock();
      if (!guard.ok() || !**guard) return KeyAction::kPass;
      keyboard::KeyboardHook* keys = env().keyboard;
      decision = decide_key_event(
          ***guard, event, [keys](uint32_t vk) { return keys && keys->is_key_down(vk); }, env().now());
      for (bool released : decision.events) queue_dictation_event(released);
    }
    KeyAction action = decision.action;
    carry_out(std::move(decision));
    return action;
  } catch (const std::exception& e) {
    log_line(std::string("dictation: the keyboard listener failed: ") + e.what());
    return KeyAction::kPass;
  }
}

void KeyboardListener::carry_out(KeyDecision d) {
  if (d.send_dummy_key) {
    if (keyboard::KeyboardHook* keys = env().keyboard) {
      auto sent = keys->send_keys({{keyboard::kDummyVk, true}, {keyboard::kDummyVk, false}});
      if (!sent) log_line("dictation: couldn't send the dummy key: " + sent.error().text);
    }
  }
  if (!d.events.empty()) hand_over_dictation_events();  // queued with the decision
  if (d.start_hold) start_hold_timer(*d.start_hold);
  if (d.recording_label) emit_shortcut_recording(std::move(*d.recording_label));
  if (d.finished) d.finished->sender.set_value(d.finished_label);
}

// Called with the record's lock held, so the events queue in the order the record's decisions were taken
// (the hook's, the hold timer's, register_shortcut's).
void KeyboardListener::queue_dictation_event(bool released) {
  if (!app_.load()) return;
  std::lock_guard<std::mutex> l(events_mu_);
  events_.push_back(released);
}

void KeyboardListener::hand_over_dictation_events() {
  std::lock_guard<std::mutex> l(events_mu_);
  if (events_.empty() || events_worker_) return;  // a running worker takes them after the ones before them
  std::shared_ptr<KeyboardListener> self = shared_from_this();
  events_worker_ = start_detached("shortcut handler", [self] { self->hand_over_events(); });
  if (!events_worker_) events_.clear();  // logged; a later event tries again
}

// The worker: hands the queued events to the handler one after another, in the order they came, and ends
// when none is left. A release is thus never handled before its press, however long the press takes.
void KeyboardListener::hand_over_events() {
  for (;;) {
    bool released = false;
    {
      std::lock_guard<std::mutex> l(events_mu_);
      if (events_.empty()) {
        events_worker_ = false;
        return;
      }
      released = events_.front();
      events_.pop_front();
    }
    // Whatever escapes (a throw that is no std::exception, a failed log line) ends only this event: a worker
    // that ended here would leave events_worker_ set and no later event handed over.
    try {
      hand_over_event(released);
    } catch (...) {
      log_line("dictation: shortcut handler failed");
    }
  }
}

void KeyboardListener::hand_over_event(bool released) {
  try {
    ShortcutHandler handler;
    {
      std::lock_guard<std::mutex> l(handler_mu_);
      handler = handler_;  // may throw bad_alloc
    }
    shell::Shell* app = app_.load();
    if (handler && app) handler(*app, released);
  } catch (const std::exception& e) {
    log_line(std::string("dictation: shortcut handler failed: ") + e.what());
  }
}

void KeyboardListener::start_hold_timer(PendingHold hold) {
  std::shared_ptr<KeyboardListener> self = shared_from_this();
  start_detached("hold timer", [self, hold] {
    self->env().sleep(kHoldTime);
    bool press = false;
    {
      auto guard = self->config_.lock();
      if (!guard.ok() || !**guard) return;
      press = hold_elapsed(***guard, hold);
      if (press) self->queue_dictation_event(false);
    }
    if (press) self->hand_over_dictation_events();
  });
}

void KeyboardListener::emit_shortcut_recording(std::string label) {
  shell::Shell* app = app_.load();
  if (!app) return;
  start_detached("shortcut-recording event",
                 [app, label = std::move(label)] { app->emit("shortcut-recording", label); });
}

KeyboardListener& keyboard_listener() {
  static std::shared_ptr<KeyboardListener> listener = std::make_shared<KeyboardListener>();
  return *listener;
}

Result<void> register_shortcut(shell::Shell& app, const std::optional<std::string>& text) {
  return keyboard_listener().register_shortcut(app, text);
}

void set_shortcut_handler(ShortcutHandler handler) { keyboard_listener().set_shortcut_handler(std::move(handler)); }

Result<std::string> record_shortcut(shell::Shell& app) { return keyboard_listener().record_shortcut(app); }

void cancel_shortcut_recording() { keyboard_listener().cancel_shortcut_recording(); }

}  // namespace parlavine::dictation
