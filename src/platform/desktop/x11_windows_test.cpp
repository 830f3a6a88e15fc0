// The X11 window list against the test display of scripts/test-env.sh: a window of our own with a UTF-8
// title and our pid is listed, visible, with its title; with the focus on its inner window, it is the
// focused window, with its class.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/desktop/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace parlavine::desktop {
namespace {

TEST(X11Windows, ListsOwnWindowWithTitleAndPid) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display: run under scripts/test-env.sh run -- ...";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const char* title = "Weekly sync | Microsoft Teams \xe2\x80\x93 caf\xc3\xa9";
  auto make_window = [&] {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                    static_cast<int>(std::strlen(title)));
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  };

  auto list = make_x11_window_list();
  std::optional<WindowInfo> found;
  Window w = 0;
  // A window manager that has only just started may let the first window wait; map a fresh one then.
  for (int attempt = 0; attempt < 3 && !found; ++attempt) {
    if (w) XDestroyWindow(d, w);
    w = make_window();
    for (int i = 0; i < 30 && !found; ++i) {
      auto windows = list->windows();
      ASSERT_TRUE(windows.ok()) << windows.error().text;
      for (const auto& info : *windows)
        if (info.id == w && info.visible) found = info;
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!found) {
    for (const auto& info : *list->windows())
      std::printf("window %llu pid %d visible %d title %s\n", static_cast<unsigned long long>(info.id),
                  info.pid ? static_cast<int>(*info.pid) : -1, info.visible, info.title.c_str());
  }
  ASSERT_TRUE(found) << "own window not listed as visible";
  EXPECT_EQ(found->title, title);
  EXPECT_EQ(found->pid, static_cast<uint32_t>(getpid()));
  auto monitor = list->primary_monitor();
  ASSERT_TRUE(monitor);
  EXPECT_GT(monitor->width, 0);

  XUnmapWindow(d, w);
  XSync(d, False);
  bool hidden = false;
  for (int i = 0; i < 50 && !hidden; ++i) {
    hidden = true;
    for (const auto& info : *list->windows())
      if (info.id == w && info.visible) hidden = false;
    if (!hidden) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(hidden);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

// The focus on an inner window (as in xterm, whose text area has it) names the application's window.
TEST(X11Windows, FocusedWindowIsTheClassedAncestorOfTheFocus) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window top = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
  char name[] = "paste-target", klass[] = "PasteTarget";
  XClassHint hint{name, klass};
  XSetClassHint(d, top, &hint);
  Window inner = XCreateSimpleWindow(d, top, 10, 10, 50, 50, 0, 0, 0);
  XMapWindow(d, inner);
  XMapWindow(d, top);
  XSync(d, False);

  auto list = make_x11_window_list();
  std::optional<WindowInfo> focused;
  for (int i = 0; i < 50 && !(focused && focused->id == top); ++i) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, inner, &attrs) && attrs.map_state == IsViewable) {
      XSetInputFocus(d, inner, RevertToParent, CurrentTime);
      XSync(d, False);
      focused = list->focused_window();
    }
    if (!(focused && focused->id == top)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->id, top);
  EXPECT_EQ(focused->wm_instance, "paste-target");
  EXPECT_EQ(focused->wm_class, "PasteTarget");
  XDestroyWindow(d, top);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace parlavine::desktop
