// The program's version, compiled into one small source (app_version.cpp) from the project version, so
// that an executable can carry another version by linking its own copy of that object.
#pragma once

#include <string_view>

namespace parlavine {

struct AppVersion {
  std::string_view text;  // "0.2.4"
  int major = 0;
  int minor = 0;
  int patch = 0;
};

AppVersion app_version();

}  // namespace parlavine
