#include "platform/shell/manifest.h"

#include <algorithm>

namespace parlavine::shell {
namespace {

const Capability* capability_for(const Manifest& m, std::string_view label, std::string_view permission) {
  for (const Capability& c : m.capabilities) {
    bool window = std::find(c.windows.begin(), c.windows.end(), label) != c.windows.end();
    if (window && std::find(c.permissions.begin(), c.permissions.end(), permission) != c.permissions.end())
      return &c;
  }
  return nullptr;
}

}  // namespace

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  // Glob with '*' only; iterative with one backtrack point.
  std::size_t p = 0, u = 0, star = std::string_view::npos, mark = 0;
  while (u < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = u;
    } else if (p < pattern.size() && pattern[p] == url[u]) {
      ++p;
      ++u;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      u = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool page_call_allowed(const Manifest& manifest, std::string_view label, std::string_view permission) {
  return capability_for(manifest, label, permission) != nullptr;
}

bool opener_url_allowed(const Manifest& manifest, std::string_view label, std::string_view url) {
  for (const Capability& c : manifest.capabilities) {
    bool window = std::find(c.windows.begin(), c.windows.end(), label) != c.windows.end();
    bool granted = std::find(c.permissions.begin(), c.permissions.end(), "opener:open-url") != c.permissions.end();
    if (!window || !granted) continue;
    for (const std::string& pattern : c.opener_urls)
      if (url_pattern_matches(pattern, url)) return true;
  }
  return false;
}

}  // namespace parlavine::shell
