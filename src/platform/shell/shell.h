// The desktop shell as the rest of the program sees it: windows by label, events to the pages, and the
// folders the program lives in. The GTK/WebKit back end (gtk_shell.cpp) is the real one; FakeShell
// (fake_shell.h) records calls for unit tests.
//
// Threads: every method may be called from any thread. Window and event calls are posted to the main
// loop and never wait for it (recording start emits while holding the recording slot, and the main
// thread may be waiting on that slot); window_exists() reads a label set kept under a mutex.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace parlavine::shell {

struct WindowOptions {
  std::string label;
  std::string url;  // a page of the embedded assets, e.g. "toast.html?mode=prompt&app=Teams"
  std::string title;
  int width = 400;
  int height = 300;
  std::optional<int> x;  // logical screen position; the window manager places the window when absent
  std::optional<int> y;
  bool center = false;   // centre on the screen when no position is given
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus_on_show = true;
  bool resizable = true;
  bool shadow = true;
};

// The primary monitor: its full size in physical pixels (not its work area), its scale factor, and where
// its top-left corner sits in the desktop (physical pixels).
struct MonitorInfo {
  int width_px = 0;
  int height_px = 0;
  double scale = 1.0;
  int x_px = 0;
  int y_px = 0;
};

// A payload as the pages receive it: JSON text, keys in the payload's order, invalid UTF-8 replaced.
inline std::string payload_text(const nlohmann::json& payload) {
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string payload_text(const nlohmann::ordered_json& payload) {
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

class Shell {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;

  // Emits `event` with a JSON payload to every window, or to the window `label` only.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
  // The same with the payload's keys in insertion order (records in declaration order). The GTK back end
  // keeps the order; the defaults fall back to the sorted forms above.
  virtual void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
    emit(event, nlohmann::json::parse(payload_text(payload)));
  }
  virtual void emit_ordered_to(std::string_view label, std::string_view event,
                               const nlohmann::ordered_json& payload) {
    emit_to(label, event, nlohmann::json::parse(payload_text(payload)));
  }

  // Opens a window; a window with the same label already open is left as it is (the answer is then false).
  virtual bool create_window(const WindowOptions& options) = 0;
  virtual bool window_exists(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void close_window(std::string_view label) = 0;
  // Show, unminimise and focus, in that order.
  virtual void focus_window(std::string_view label) = 0;
  // Taskbar flash: the urgency hint until the window is focused.
  virtual void request_attention(std::string_view label) = 0;

  // The primary monitor, as last seen by the main loop (kept current on monitor changes); nullopt when
  // none is known.
  virtual std::optional<MonitorInfo> primary_monitor() = 0;

  // Native folder picker with default options (no title, no starting folder, no parent). Blocks the
  // calling thread until the user answers while the main loop keeps running: the chosen folder as text,
  // or nullopt when cancelled. Call it from a worker, never from the main thread (answers nullopt there).
  virtual std::optional<std::string> pick_folder() = 0;
  // Hands an http, https, mailto or tel address to the system's default handler; other schemes are
  // refused with an error text.
  virtual Result<void> open_url(std::string_view url) = 0;
  // Shows a file or folder in the file manager (its folder opened by the default handler).
  virtual Result<void> reveal_path(const std::filesystem::path& path) = 0;
  // Replaces the process with a new start of the program (same arguments). Returns only on failure.
  virtual Result<void> restart() = 0;

  // Roaming data folder ($XDG_DATA_HOME/com.parlavine.app): store files and "models".
  virtual std::filesystem::path data_dir() const = 0;
  // Local data folder: the "tracks" folder of raw recordings. Same as data_dir() on Linux.
  virtual std::filesystem::path local_data_dir() const = 0;
  // Folder of the program's resources ("whisper-engine/whisper-cli").
  virtual std::filesystem::path resource_dir() const = 0;
};

}  // namespace parlavine::shell
