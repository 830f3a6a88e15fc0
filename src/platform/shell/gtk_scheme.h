// The parlavine:// scheme: pages and their assets served from the manifest's embedded table.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/shell/manifest.h"

namespace parlavine::shell {

inline constexpr const char* kScheme = "parlavine";
inline constexpr const char* kOrigin = "parlavine://app/";

// Main thread. Serves parlavine://app/<key> from `manifest.get_asset("/<key>")` (a key not in the table gets
// a not-found error, "/" included) and marks the scheme secure and CORS-enabled. `manifest` must outlive
// the context.
void register_asset_scheme(WebKitWebContext* context, const Manifest& manifest);

}  // namespace parlavine::shell
