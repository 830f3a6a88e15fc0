// Built with PARLAVINE_VERSION ("0.2.4") and its three numbers (cmake: parlavine_version_definitions).
// The only definition in its object, so an executable that links its own copy takes that one instead of
// the library's.
#include "app/app_version.h"

namespace parlavine {

AppVersion app_version() {
  return {PARLAVINE_VERSION, PARLAVINE_VERSION_MAJOR, PARLAVINE_VERSION_MINOR, PARLAVINE_VERSION_PATCH};
}

}  // namespace parlavine
