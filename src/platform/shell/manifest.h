// The application manifest as the shell needs it before its event loop starts: identity, the windows it
// opens by itself, the updater's settings, the permissions of the pages' shell operations per window label,
// and the embedded page assets. The ui module builds it (ui/manifest.h); it is immutable afterwards.
//
// Threads: any thread (read-only after it is built).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

namespace parlavine::shell {

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // the update feed's HTTPS addresses
  std::string public_key;              // base64 of the minisign public-key file
  std::string install_mode = "passive";
};

// Shell operations granted to the pages of some windows. Pages served from the program's own assets only.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // window labels
  std::vector<std::string> permissions;  // operation names, e.g. "window:close", "opener:open-url"
  std::vector<std::string> opener_urls;  // patterns "https://*", "mailto:*": a trailing * matches any rest
};

struct Asset {
  std::string mime;   // "text/html", "text/javascript", "text/css", ...
  std::string bytes;  // decompressed
};

struct Manifest {
  std::string identifier;    // "com.parlavine.app": single instance and data folders
  std::string product_name;  // "YAVO Parlavine"
  std::string version;       // "0.2.4"
  Version semver;
  std::string package_name;
  std::string authors;
  std::string description;
  std::string internal_name;
  std::vector<WindowOptions> windows;  // opened by the shell when the event loop is ready
  UpdaterConfig updater;
  std::vector<Capability> capabilities;
  std::vector<std::string> script_hashes;  // "'sha256-...'" per script asset, sorted; no policy uses them
  // The asset at `key` ("/index.html"), decompressed; nullopt for a key not in the table.
  std::function<std::optional<Asset>(std::string_view key)> get_asset;
};

// Whether a page of window `label` may call the shell operation `permission`.
bool page_call_allowed(const Manifest& manifest, std::string_view label, std::string_view permission);
// Whether window `label` may hand `url` to the opener: the permission "opener:open-url" and one of the
// capability's URL patterns.
bool opener_url_allowed(const Manifest& manifest, std::string_view label, std::string_view url);
// Matches a URL scope pattern: literal text with "*" standing for any run of characters.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace parlavine::shell
