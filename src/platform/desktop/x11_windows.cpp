#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/desktop/desktop.h"

namespace parlavine::desktop {
namespace {

struct DisplayDeleter {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayDeleter>;

// Windows can vanish between listing and querying; such errors are expected and ignored.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct Property {
  std::unique_ptr<unsigned char, XFreeDeleter> data;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
};

std::optional<Property> get_property(Display* d, Window w, Atom name, Atom type) {
  Property p;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, type, &p.type, &p.format, &p.count, &after, &raw) !=
      Success)
    return std::nullopt;
  p.data.reset(raw);
  if (!raw || p.type == None) return std::nullopt;
  return p;
}

// The window manager's list; none when there is no such property (no window manager), empty when it
// manages no window.
std::optional<std::vector<Window>> window_list_property(Display* d, Window root, const char* name) {
  auto p = get_property(d, root, XInternAtom(d, name, False), XA_WINDOW);
  if (!p || p->format != 32) return std::nullopt;
  auto* ids = reinterpret_cast<unsigned long*>(p->data.get());
  return std::vector<Window>(ids, ids + p->count);
}

std::string title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  if (auto p = get_property(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8); p && p->format == 8)
    return std::string(reinterpret_cast<char*>(p->data.get()), p->count);
  if (auto p = get_property(d, w, XA_WM_NAME, AnyPropertyType); p && p->format == 8)
    return std::string(reinterpret_cast<char*>(p->data.get()), p->count);
  return {};
}

// WM_CLASS's two strings; none when the window has no such property.
std::optional<std::pair<std::string, std::string>> class_of(Display* d, Window w) {
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(d, w, &hint)) return std::nullopt;
  std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

std::optional<WindowInfo> info_of(Display* d, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return std::nullopt;  // gone
  WindowInfo info;
  info.id = w;
  info.visible = attrs.map_state == IsViewable;
  info.title = title_of(d, w);
  if (auto p = get_property(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL);
      p && p->format == 32 && p->count > 0)
    info.pid = static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(p->data.get()));
  if (auto c = class_of(d, w)) std::tie(info.wm_instance, info.wm_class) = std::move(*c);
  return info;
}

// The input focus can sit on a child of the application's top-level window (xterm's text area, a GTK
// window's inner one): the nearest window up the tree with WM_CLASS is the application's.
std::optional<Window> classed_ancestor(Display* d, Window w) {
  Window root = DefaultRootWindow(d);
  while (w != None && w != root) {
    if (class_of(d, w)) return w;
    Window r = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &n)) return std::nullopt;
    if (children) XFree(children);
    w = parent;
  }
  return std::nullopt;
}

DisplayPtr open_display() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(ignore_x_error); });
  return DisplayPtr(XOpenDisplay(nullptr));
}

class X11WindowList final : public WindowList {
 public:
  Result<std::vector<WindowInfo>> windows() override {
    DisplayPtr d = open_display();
    if (!d) return make_error("Couldn't open the display");
    Display* dp = d.get();
    Window root = DefaultRootWindow(dp);
    // Stacking order is bottom to top; topmost first, as window enumeration gives it.
    std::vector<Window> ids;
    auto managed = window_list_property(dp, root, "_NET_CLIENT_LIST_STACKING");
    if (!managed) managed = window_list_property(dp, root, "_NET_CLIENT_LIST");
    if (managed) {
      ids = std::move(*managed);
    } else {
      Window r = 0, parent = 0;
      Window* children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(dp, root, &r, &parent, &children, &n) && children) {
        ids.assign(children, children + n);
        XFree(children);
      }
    }
    std::reverse(ids.begin(), ids.end());
    std::vector<WindowInfo> out;
    for (Window w : ids)
      if (auto info = info_of(dp, w)) out.push_back(std::move(*info));
    return out;
  }

  std::optional<WindowInfo> focused_window() override {
    DisplayPtr d = open_display();
    if (!d) return std::nullopt;
    Display* dp = d.get();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dp, &focus, &revert);
    std::optional<Window> found;
    if (focus != None && focus != PointerRoot) found = classed_ancestor(dp, focus);
    if (!found) {
      auto p = get_property(dp, DefaultRootWindow(dp), XInternAtom(dp, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
      if (p && p->format == 32 && p->count > 0) {
        Window active = *reinterpret_cast<unsigned long*>(p->data.get());
        if (active != None) found = active;
      }
    }
    return found ? info_of(dp, *found) : std::nullopt;
  }

  // The default screen as one monitor (no XRandR here); GDK_SCALE gives the scale when set.
  std::optional<Monitor> primary_monitor() override {
    DisplayPtr d = open_display();
    if (!d) return std::nullopt;
    int screen = DefaultScreen(d.get());
    Monitor m;
    m.width = DisplayWidth(d.get(), screen);
    m.height = DisplayHeight(d.get(), screen);
    if (const char* s = std::getenv("GDK_SCALE")) {
      double v = std::atof(s);
      if (v >= 1.0) m.scale = v;
    }
    return m;
  }
};

}  // namespace

std::unique_ptr<WindowList> make_x11_window_list() { return std::make_unique<X11WindowList>(); }

}  // namespace parlavine::desktop
