// A clipboard manager stand-in for tests on the test display: owns CLIPBOARD_MANAGER and, when a quitting
// client asks it to SAVE_TARGETS, copies every target of the CLIPBOARD from that client, takes the CLIPBOARD
// and serves the copies from then on, as desktop clipboard managers do. Small selections only (no INCR).
//
//   clipboard_manager LOG      "ready" once it owns CLIPBOARD_MANAGER, "saved TARGET..." after each save
//
// Test code only; ends on SIGTERM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Data {
  Atom type = None;
  int format = 8;
  std::string bytes;
};

Display* d;
Window self;
std::ofstream log_file;

Atom atom(const char* name) { return XInternAtom(d, name, False); }

void note(const std::string& line) { log_file << line << std::endl; }

// Waits for the SelectionNotify to our own conversion, leaving other events queued.
bool wait_notify(XEvent* out) {
  for (int i = 0; i < 500; ++i) {
    if (XCheckTypedWindowEvent(d, self, SelectionNotify, out)) return true;
    struct timespec ts{0, 10'000'000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

// Converts `selection` to `target` into our window; false when refused or too large for one property.
bool fetch(Atom selection, Atom target, Data* out) {
  Atom prop = atom("PARLAVINE_MANAGER_DATA");
  XConvertSelection(d, selection, target, prop, self, CurrentTime);
  XFlush(d);
  XEvent e;
  if (!wait_notify(&e) || e.xselection.property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(d, self, prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &n, &after, &raw) !=
      Success)
    return false;
  if (type == atom("INCR")) {
    if (raw) XFree(raw);
    return false;
  }
  out->type = type;
  out->format = format;
  size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
  out->bytes.assign(reinterpret_cast<char*>(raw), n * unit);
  if (raw) XFree(raw);
  return true;
}

std::map<Atom, Data> saved;

bool is_protocol(Atom a) {
  for (const char* p : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_PROPERTY",
                        "INSERT_SELECTION"})
    if (a == atom(p)) return true;
  return false;
}

// SAVE_TARGETS: copy the CLIPBOARD (all of it: the request's list is not narrowed here), own it, answer.
void save(const XSelectionRequestEvent& r) {
  saved.clear();
  Data targets;
  std::string line = "saved";
  if (fetch(atom("CLIPBOARD"), atom("TARGETS"), &targets) && targets.format == 32) {
    const auto* list = reinterpret_cast<const long*>(targets.bytes.data());
    size_t n = targets.bytes.size() / sizeof(long);
    for (size_t i = 0; i < n; ++i) {
      Atom t = static_cast<Atom>(list[i]);
      if (is_protocol(t)) continue;
      Data data;
      if (fetch(atom("CLIPBOARD"), t, &data)) {
        saved[t] = data;
        char* name = XGetAtomName(d, t);
        line += std::string(" ") + name;
        XFree(name);
      }
    }
  }
  if (!saved.empty()) XSetSelectionOwner(d, atom("CLIPBOARD"), self, CurrentTime);
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.property = r.property == None ? r.target : r.property;
  reply.xselection.time = r.time;
  XSendEvent(d, r.requestor, False, NoEventMask, &reply);
  XFlush(d);
  note(line);
}

void serve(const XSelectionRequestEvent& r) {
  Atom prop = r.property == None ? r.target : r.property;
  bool ok = false;
  if (r.target == atom("TARGETS")) {
    std::vector<long> list{static_cast<long>(atom("TARGETS"))};
    for (const auto& [t, data] : saved) list.push_back(static_cast<long>(t));
    XChangeProperty(d, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    ok = true;
  } else if (auto it = saved.find(r.target); it != saved.end()) {
    const Data& data = it->second;
    size_t unit = data.format == 32 ? sizeof(long) : static_cast<size_t>(data.format / 8);
    XChangeProperty(d, r.requestor, prop, data.type, data.format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.bytes.data()),
                    static_cast<int>(data.bytes.size() / unit));
    ok = true;
  }
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.property = ok ? prop : None;
  reply.xselection.time = r.time;
  XSendEvent(d, r.requestor, False, NoEventMask, &reply);
  XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: clipboard_manager LOG\n");
    return 2;
  }
  log_file.open(argv[1], std::ios::app);
  d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "clipboard_manager: no display\n");
    return 1;
  }
  self = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, atom("CLIPBOARD_MANAGER"), self, CurrentTime);
  if (XGetSelectionOwner(d, atom("CLIPBOARD_MANAGER")) != self) {
    std::fprintf(stderr, "clipboard_manager: another manager runs\n");
    return 1;
  }
  note("ready");
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      if (r.selection == atom("CLIPBOARD_MANAGER") && r.target == atom("SAVE_TARGETS")) save(r);
      else serve(r);
    } else if (e.type == SelectionClear && e.xselectionclear.selection == atom("CLIPBOARD")) {
      saved.clear();
    }
  }
}
