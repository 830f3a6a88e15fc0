#include "ui/manifest.h"

#include <algorithm>
#include <initializer_list>

#include <brotli/decode.h>

#include "ui/embedded_assets.h"

#ifndef PARLAVINE_UPDATE_FEED
#define PARLAVINE_UPDATE_FEED ""
#endif
#ifndef PARLAVINE_UPDATE_PUBKEY
#define PARLAVINE_UPDATE_PUBKEY ""
#endif

namespace parlavine::ui {
namespace {

void add(std::vector<std::string>& out, std::string_view group, std::initializer_list<const char*> ops) {
  for (const char* op : ops) out.push_back(std::string(group) + ":" + op);
}

// The shell operations granted to the program's pages: 100 in all.
std::vector<std::string> granted_operations() {
  std::vector<std::string> p;
  add(p, "app", {"name", "version", "identifier", "shell-version", "bundle-type", "register-listener",
                 "remove-listener", "supports-multiple-windows"});
  add(p, "event", {"listen", "unlisten", "emit", "emit-to"});
  add(p, "image", {"new", "from-bytes", "from-path", "rgba", "size"});
  add(p, "menu", {"new", "create-default", "append", "prepend", "insert", "remove", "remove-at", "items", "get",
                  "popup", "text", "set-text", "is-enabled", "set-enabled", "is-checked", "set-checked",
                  "set-accelerator", "set-icon", "set-as-app-menu", "set-as-window-menu",
                  "set-as-help-menu-for-nsapp", "set-as-windows-menu-for-nsapp"});
  add(p, "path", {"resolve-directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                  "is-absolute"});
  add(p, "resources", {"close"});
  add(p, "tray", {"new", "get-by-id", "remove-by-id", "set-icon", "set-icon-as-template", "set-icon-with-template",
                  "set-menu", "set-show-menu-on-left-click", "set-temp-dir-path", "set-title", "set-tooltip",
                  "set-visible"});
  add(p, "webview", {"get-all-webviews", "webview-position", "webview-size", "internal-toggle-devtools"});
  add(p, "window", {"activity-name", "available-monitors", "current-monitor", "cursor-position", "get-all-windows",
                    "inner-position", "inner-size", "outer-position", "outer-size", "is-always-on-top",
                    "is-closable", "is-decorated", "is-enabled", "is-focused", "is-fullscreen", "is-maximizable",
                    "is-maximized", "is-minimizable", "is-minimized", "is-resizable", "is-visible",
                    "monitor-from-point", "primary-monitor", "scale-factor", "scene-identifier", "theme", "title",
                    "internal-toggle-maximize", "close"});
  add(p, "opener", {"open-url", "reveal-item-in-dir"});
  add(p, "process", {"restart"});
  add(p, "updater", {"check", "download", "install", "download-and-install"});
  return p;
}

shell::WindowOptions main_window() {
  shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "YAVO Parlavine";
  w.width = 420;
  w.height = 640;
  return w;  // everything else: the shell's defaults
}

}  // namespace

std::string_view mime_type(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::optional<shell::Asset> get_asset(std::string_view key) {
  const EmbeddedAsset* begin = kEmbeddedAssets;
  const EmbeddedAsset* end = kEmbeddedAssets + kEmbeddedAssetCount;
  auto it = std::lower_bound(begin, end, key, [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  if (it == end || it->key != key) return std::nullopt;
  std::string out(it->raw_size, '\0');
  size_t out_size = out.size();
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(it->size, it->data, &out_size, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != it->raw_size)
    return std::nullopt;
  return shell::Asset{std::string(mime_type(key)), std::move(out)};
}

shell::Manifest build_app_context(const ProgramVersion& version) {
  shell::Manifest m;
  m.identifier = "com.parlavine.app";
  m.product_name = "YAVO Parlavine";
  m.version = std::string(version.text);
  m.semver = {version.major, version.minor, version.patch};
  m.package_name = m.product_name;
  m.authors = "MERAXIS";
  m.description = "YAVO Parlavine";
  m.internal_name = "parlavine";
  m.windows.push_back(main_window());
  if (std::string_view feed = PARLAVINE_UPDATE_FEED; !feed.empty()) m.updater.endpoints.emplace_back(feed);
  m.updater.public_key = PARLAVINE_UPDATE_PUBKEY;
  m.updater.install_mode = "passive";
  shell::Capability cap;
  cap.identifier = "default";
  cap.windows = {"main", "toast", "dictation"};
  cap.permissions = granted_operations();
  cap.opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  m.capabilities.push_back(std::move(cap));
  for (std::size_t i = 0; i < kScriptHashCount; ++i) m.script_hashes.emplace_back(kScriptHashes[i]);
  m.get_asset = [](std::string_view key) { return get_asset(key); };
  return m;
}

}  // namespace parlavine::ui
