#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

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

class X11WindowList final : public WindowList {
 public:
  Result<std::vector<WindowInfo>> windows() override {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(ignore_x_error); });
    DisplayPtr d(XOpenDisplay(nullptr));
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
    Atom pid_atom = XInternAtom(dp, "_NET_WM_PID", False);
    std::vector<WindowInfo> out;
    for (Window w : ids) {
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(dp, w, &attrs)) continue;  // gone
      WindowInfo info;
      info.id = w;
      info.visible = attrs.map_state == IsViewable;
      info.title = title_of(dp, w);
      if (auto p = get_property(dp, w, pid_atom, XA_CARDINAL); p && p->format == 32 && p->count > 0)
        info.pid = static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(p->data.get()));
      out.push_back(std::move(info));
    }
    return out;
  }

  // The default screen as one monitor (no XRandR here); GDK_SCALE gives the scale when set.
  std::optional<Monitor> primary_monitor() override {
    DisplayPtr d(XOpenDisplay(nullptr));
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
