// Top-level windows of the desktop session with their owner process, title and class (X11), and the one
// that has the keyboard focus.
//
// Threads: stateless; each call opens its own display connection and may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace parlavine::desktop {

struct WindowInfo {
  uint64_t id = 0;
  std::optional<uint32_t> pid;  // _NET_WM_PID, when the client sets it
  bool visible = false;         // mapped and viewable
  std::string title;            // _NET_WM_NAME, else WM_NAME; empty when untitled
  std::string wm_instance;      // WM_CLASS: the instance name ("xterm", "gnome-terminal-server")
  std::string wm_class;         // WM_CLASS: the class name ("XTerm", "Gnome-terminal")
};

// The primary monitor in physical pixels, with its origin in the virtual screen and its scale factor.
struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
};

class WindowList {
 public:
  WindowList() = default;
  WindowList(const WindowList&) = delete;
  WindowList& operator=(const WindowList&) = delete;
  virtual ~WindowList() = default;

  // Top-level windows, topmost first; an error text when the display cannot be opened.
  virtual Result<std::vector<WindowInfo>> windows() = 0;
  // The primary monitor; none when unknown or the display cannot be opened.
  virtual std::optional<Monitor> primary_monitor() = 0;
  // The top-level window that has the keyboard focus; none when no window has it or the display cannot be
  // opened.
  virtual std::optional<WindowInfo> focused_window() = 0;
};

// X11 back end on $DISPLAY: _NET_CLIENT_LIST_STACKING or _NET_CLIENT_LIST of the window manager, else the
// root window's children (XQueryTree). The focused window is the input focus, or the nearest ancestor of it
// that carries WM_CLASS, else the window manager's _NET_ACTIVE_WINDOW.
std::unique_ptr<WindowList> make_x11_window_list();

// Test double: a fixed list.
class FakeWindowList final : public WindowList {
 public:
  explicit FakeWindowList(Result<std::vector<WindowInfo>> list = std::vector<WindowInfo>{})
      : list_(std::move(list)) {}
  void set(Result<std::vector<WindowInfo>> list) { list_ = std::move(list); }
  Result<std::vector<WindowInfo>> windows() override { return list_; }
  std::optional<Monitor> primary_monitor() override { return monitor; }
  std::optional<WindowInfo> focused_window() override { return focused; }

  std::optional<Monitor> monitor;
  std::optional<WindowInfo> focused;

 private:
  Result<std::vector<WindowInfo>> list_;
};

}  // namespace parlavine::desktop
