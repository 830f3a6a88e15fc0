#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace parlavine {

void log_line(std::string_view line) {
  static std::mutex mu;
  std::string out(line);
  out.push_back('\n');
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace parlavine
