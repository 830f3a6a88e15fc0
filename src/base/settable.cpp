#include "base/settable.h"

#include <cstdlib>

namespace parlavine {

void override_from_env(const char* name, std::string& field) {
  const char* value = std::getenv(name);
  if (value && *value) field = value;
}

}  // namespace parlavine
