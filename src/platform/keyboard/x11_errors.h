// X errors of one connection, caught for that connection only (the process-wide handler, GDK's or
// another module's, is left alone). Internal to the X11 back end.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace parlavine::keyboard {

class XErrorTrap {
 public:
  // Routes every later error of `d` here; call once per connection, before its first request.
  explicit XErrorTrap(Display* d);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits until the server has handled every request so far, then gives the number of errors since the
  // last call, with the first one's text in `first` when given.
  int take(std::string* first = nullptr);

 private:
  Display* d_;
};

}  // namespace parlavine::keyboard
