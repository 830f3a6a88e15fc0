// Xlib lets an extension see each error of a connection before the process-wide handler does
// (XESetError); a handler that answers non-zero keeps it there. One such hook per connection records them.
#include "platform/keyboard/x11_errors.h"

#include <map>
#include <mutex>
#include <string>

// Last: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace parlavine::keyboard {
namespace {

struct Trapped {
  int count = 0;
  std::string first;
};

std::mutex& traps_mutex() {
  static std::mutex m;
  return m;
}
std::map<Display*, Trapped>& traps() {
  static std::map<Display*, Trapped> t;
  return t;
}

int on_error(Display* d, xError* err, XExtCodes*, int* ret_code) {
  char text[160] = {};
  XGetErrorText(d, err->errorCode, text, sizeof text - 1);
  std::lock_guard<std::mutex> l(traps_mutex());
  auto it = traps().find(d);
  if (it == traps().end()) return 0;
  if (it->second.count++ == 0)
    it->second.first = std::string(text) + " (request " + std::to_string(err->majorCode) + "." +
                       std::to_string(err->minorCode) + ")";
  *ret_code = 0;
  return 1;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* d) : d_(d) {
  {
    std::lock_guard<std::mutex> l(traps_mutex());
    traps()[d] = {};
  }
  if (XExtCodes* codes = XAddExtension(d)) XESetError(d, codes->extension, on_error);
}

XErrorTrap::~XErrorTrap() {
  std::lock_guard<std::mutex> l(traps_mutex());
  traps().erase(d_);
}

int XErrorTrap::take(std::string* first) {
  XSync(d_, False);
  std::lock_guard<std::mutex> l(traps_mutex());
  Trapped& t = traps()[d_];
  int n = t.count;
  if (first) *first = t.first;
  t = {};
  return n;
}

}  // namespace parlavine::keyboard
