#include "base/os_error.h"

#include <cstring>

namespace parlavine {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r: returns the message, which may or may not live in buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

Error os_error(int code, std::string context) { return make_error(os_error_text(code), std::move(context)); }

Error os_error(const std::error_code& ec, std::string context) {
  return make_error(os_error_text(ec), std::move(context));
}

}  // namespace parlavine
