// Text of a failed system call, as every subsystem reports it: the system's message for the code followed by
// " (os error N)", e.g. "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

#include "base/result.h"

namespace parlavine {

// "<strerror(code)> (os error <code>)".
std::string os_error_text(int code);
// Same for a std::error_code of the system or generic category; other categories give their message alone.
std::string os_error_text(const std::error_code& ec);
// An Error whose text is os_error_text(code) and whose detail is `context` (log only).
Error os_error(int code, std::string context = {});
Error os_error(const std::error_code& ec, std::string context = {});

}  // namespace parlavine
