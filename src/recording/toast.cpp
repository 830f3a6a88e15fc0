#include "recording/toast.h"

#include <cmath>
#include <exception>

#include "base/log.h"

namespace parlavine::recording {

std::string toast_url(std::string_view app, const ToastMode& mode) {
  const std::string a = percent_encode(app);
  switch (mode.kind) {
    case ToastMode::Kind::kPrompt: return "toast.html?mode=prompt&app=" + a;
    case ToastMode::Kind::kRecording:
      return "toast.html?mode=recording&app=" + a + "&subject=" + percent_encode(mode.subject.value_or(""));
    case ToastMode::Kind::kUpcoming:
      return "toast.html?mode=upcoming&app=" + a + "&subject=" + percent_encode(mode.subject.value_or("")) +
             "&start=" + percent_encode(mode.start) + "&event=" + percent_encode(mode.event_id) +
             (mode.sign_in_refused ? "&signin=renew" : "");
  }
  return {};
}

shell::WindowOptions toast_window(std::string_view app, const ToastMode& mode,
                                  const std::optional<desktop::Monitor>& monitor) {
  shell::WindowOptions o;
  o.label = "toast";
  o.url = toast_url(app, mode);
  o.title = "YAVO Parlavine";
  o.width = 340;
  o.height = mode.kind == ToastMode::Kind::kUpcoming ? 128 : 104;
  if (monitor && monitor->scale > 0) {
    o.x = static_cast<int>(std::floor(monitor->x / monitor->scale + monitor->width / monitor->scale - 340 - 20));
    o.y = static_cast<int>(
        std::floor(monitor->y / monitor->scale + monitor->height / monitor->scale - o.height - 20 - 48));
  } else {
    o.x = 900;
    o.y = 700;
  }
  o.resizable = false;
  o.decorations = false;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.focus_on_show = false;
  o.visible = true;
  return o;
}

bool show_meeting_toast(shell::Shell& shell, desktop::WindowList* windows, std::string_view app,
                        const ToastMode& mode) {
  try {
    if (shell.window_exists("toast")) return false;
    std::optional<desktop::Monitor> monitor;
    if (windows) monitor = windows->primary_monitor();
    return shell.create_window(toast_window(app, mode, monitor));
  } catch (const std::exception& e) {
    log_line(std::string("failed to show meeting-detected toast: ") + e.what());
    return false;
  }
}

}  // namespace parlavine::recording
