// The pill window "dictation": the only way the dictation changes it. set_pill_state shows or hides the
// window and sends its page `dictation-state` {state, detail}; hide_pill_later hides it after a delay
// unless dictation became busy again or a later state was set meanwhile.
//
// States: "listening", "hands_free", "writing", "error", "done", and "hidden" (never sent; hides).
// Threads: any thread; every failure is silent.
#pragma once

#include <string_view>

namespace parlavine::shell {
class Shell;
}

namespace parlavine::dictation {

inline constexpr const char* kPillLabel = "dictation";

void set_pill_state(shell::Shell& shell, std::string_view state, std::string_view detail);
// Sleeps `seconds` on a detached thread (through the dictation env's sleep), then hides the pill when no
// session records, nothing is being written and no other state was set since the call.
void hide_pill_later(shell::Shell& shell, int seconds);
// Sends `dictation-state` to the pill window only.
void emit_dictation_state(shell::Shell& shell, std::string_view state, std::string_view detail);

}  // namespace parlavine::dictation
