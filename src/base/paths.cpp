#include "base/paths.h"

#include <cstdlib>
#include <fstream>

#include "base/unicode.h"

namespace parlavine::paths {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> home() {
  auto h = env("HOME");
  if (!h) return std::nullopt;
  return std::filesystem::path(*h);
}

std::optional<std::filesystem::path> config_home() {
  if (auto c = env("XDG_CONFIG_HOME"); c && (*c)[0] == '/') return std::filesystem::path(*c);
  if (auto h = home()) return *h / ".config";
  return std::nullopt;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path, from user-dirs.dirs.
std::optional<std::filesystem::path> user_dirs_desktop() {
  auto cfg = config_home();
  if (!cfg) return std::nullopt;
  std::ifstream in(*cfg / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string v = line.substr(start + key.size());
    if (v.size() < 2 || v.front() != '"') continue;
    auto close = v.find('"', 1);
    if (close == std::string::npos) continue;
    v = v.substr(1, close - 1);
    if (v.rfind("$HOME", 0) == 0) {
      auto h = home();
      if (!h) return std::nullopt;
      std::string rest = v.substr(5);
      if (!rest.empty() && rest[0] != '/') continue;
      if (rest.empty() || rest == "/") return std::nullopt;  // the home folder itself is no Desktop entry
      return *h / rest.substr(1);
    }
    if (!v.empty() && v[0] == '/') return std::filesystem::path(v);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> data_dir() {
  if (auto d = env("XDG_DATA_HOME"); d && (*d)[0] == '/') return std::filesystem::path(*d) / kAppId;
  if (auto h = home()) return *h / ".local" / "share" / kAppId;
  return std::nullopt;
}

std::optional<std::filesystem::path> local_data_dir() { return data_dir(); }

std::optional<std::filesystem::path> desktop_dir() {
  if (auto d = user_dirs_desktop()) return d;
  if (auto h = home()) return *h / "Desktop";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto t = env("TMPDIR"); t && (*t)[0] == '/') return std::filesystem::path(*t);
  return "/tmp";
}

std::string path_text(const std::filesystem::path& path) { return unicode::sanitize_utf8(path.native()); }

}  // namespace parlavine::paths
