#include "dictation/pill.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "dictation/env.h"
#include "dictation/state.h"
#include "platform/shell/shell.h"

namespace parlavine::dictation {
namespace {

// Bumped by every state set; a delayed hide acts only if it still reads the value it was given.
std::atomic<uint64_t> g_generation{0};

bool dictation_busy() {
  if (dictation_writing().load()) return true;
  auto slot = dictation_session().lock_ignoring_poison();
  return slot->session.has_value() || slot->starting;
}

}  // namespace

void emit_dictation_state(shell::Shell& shell, std::string_view state, std::string_view detail) {
  try {
    nlohmann::ordered_json payload;
    payload["state"] = std::string(state);
    payload["detail"] = std::string(detail);
    shell.emit_ordered_to(kPillLabel, "dictation-state", payload);
  } catch (const std::exception&) {
  }
}

void set_pill_state(shell::Shell& shell, std::string_view state, std::string_view detail) {
  g_generation.fetch_add(1);
  try {
    bool exists = shell.window_exists(kPillLabel);
    if (state == "hidden") {
      if (exists) shell.hide_window(kPillLabel);
      return;
    }
    if (exists) shell.show_window(kPillLabel);
  } catch (const std::exception&) {
  }
  emit_dictation_state(shell, state, detail);
}

void hide_pill_later(shell::Shell& shell, int seconds) {
  uint64_t generation = g_generation.load();
  (void)start_detached("pill hide", [&shell, seconds, generation] {
    dictation_env().sleep(std::chrono::seconds(seconds));
    if (dictation_busy()) return;
    uint64_t expected = generation;
    if (!g_generation.compare_exchange_strong(expected, generation + 1)) return;  // a later state
    if (shell.window_exists(kPillLabel)) shell.hide_window(kPillLabel);
  });
}

}  // namespace parlavine::dictation
