#include "platform/updater/feed.h"

#include <nlohmann/json.hpp>

namespace parlavine::updater {
namespace {

std::string text_field(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Result<Release> parse_feed(std::string_view body, std::string_view target) {
  nlohmann::json feed = nlohmann::json::parse(body, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) return make_error("The update feed isn't a valid release record");
  Release r;
  std::string version = text_field(feed, "version");
  auto semver = parse_semver(version);
  if (!semver) return make_error("The update feed has no valid version", "version: " + version.substr(0, 40));
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.erase(0, 1);
  r.version = version;
  r.semver = std::move(*semver);
  r.notes = text_field(feed, "notes");
  r.pub_date = text_field(feed, "pub_date");
  auto platforms = feed.find("platforms");
  const nlohmann::json* entry = nullptr;
  if (platforms != feed.end() && platforms->is_object()) {
    auto it = platforms->find(std::string(target));
    if (it != platforms->end() && it->is_object()) entry = &*it;
  }
  if (!entry) return make_error("The update feed has no package for " + std::string(target));
  r.url = text_field(*entry, "url");
  r.signature = text_field(*entry, "signature");
  if (!r.url.starts_with("https://"))
    return make_error("The update feed's package address isn't an https address", r.url.substr(0, 80));
  return r;
}

}  // namespace parlavine::updater
