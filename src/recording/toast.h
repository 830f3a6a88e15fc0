// The meeting toast: a small borderless window "toast" at the bottom right of the primary screen, on the
// page toast.html, told what to show through its URL query.
//
// Threads: any thread (the watch loop, the reminder loop); the shell creates the window on its main loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/percent_encode.h"  // percent_encode() of the toast URL
#include "platform/desktop/desktop.h"
#include "platform/shell/shell.h"

namespace parlavine::recording {

struct ToastMode {
  enum class Kind { kPrompt, kRecording, kUpcoming };
  Kind kind = Kind::kPrompt;
  std::optional<std::string> subject;  // recording, upcoming
  std::string start;                   // upcoming: local "%H:%M"
  std::string event_id;                // upcoming
  bool sign_in_refused = false;        // upcoming: it won't be recorded by itself until the user connects again

  static ToastMode prompt() { return {}; }
  static ToastMode recording(std::optional<std::string> subject) {
    return {Kind::kRecording, std::move(subject), {}, {}};
  }
  static ToastMode upcoming(std::string event_id, std::string start, std::optional<std::string> subject,
                            bool sign_in_refused = false) {
    return {Kind::kUpcoming, std::move(subject), std::move(start), std::move(event_id), sign_in_refused};
  }
};

// "toast.html?mode=...&app=..." with every value (app, subject, start, event) percent-encoded; an upcoming
// meeting that won't be recorded by itself adds "&signin=renew".
std::string toast_url(std::string_view app, const ToastMode& mode);

// The window options of the toast: 340 x 104 (128 for upcoming), 20 px from the right and 68 px above the
// bottom of the primary monitor (its origin added), (900, 700) when no monitor is known.
shell::WindowOptions toast_window(std::string_view app, const ToastMode& mode,
                                  const std::optional<desktop::Monitor>& monitor);

// Opens the toast unless a window "toast" exists (the request is then dropped). True when it was opened.
bool show_meeting_toast(shell::Shell& shell, desktop::WindowList* windows, std::string_view app,
                        const ToastMode& mode);

}  // namespace parlavine::recording
