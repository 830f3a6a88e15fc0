// The application manifest: identity, the window "main", the updater's settings, the permissions of the
// pages' shell operations, and the page assets embedded (brotli-compressed) in the program at build time
// from src/ui/pages/.
//
// Threads: any thread; the asset table is read-only.
#pragma once

#include <optional>
#include <string_view>

#include "platform/shell/manifest.h"

namespace parlavine::ui {

// The program's version, handed in by the app (app/app_version.h).
struct ProgramVersion {
  std::string_view text;  // "0.2.4"
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// The whole manifest at `version`. No failure result: its other values are fixed at build time.
shell::Manifest build_app_context(const ProgramVersion& version);

// The asset whose key equals `key` exactly ("/index.html"), decompressed; nullopt for "/" or any key not in
// the table, and for a stream that does not decompress.
std::optional<shell::Asset> get_asset(std::string_view key);

// The MIME type served for a path, by its extension ("text/html", "text/javascript", "text/css", ...).
std::string_view mime_type(std::string_view path);

}  // namespace parlavine::ui
