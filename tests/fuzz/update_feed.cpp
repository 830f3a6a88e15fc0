// The update feed: a release that reads is written as a feed and read again to the same release; its
// package address is https and its version is the one the version reader finds.
#include <nlohmann/json.hpp>

#include "platform/updater/feed.h"
#include "platform/updater/version.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::string target = updater::platform_target();
  auto release = updater::parse_feed(text, target);
  if (!release) return 0;
  check(release->url.starts_with("https://"), "a package address is https");
  auto semver = updater::parse_semver(release->version);
  check(semver.has_value(), "the release's version reads again", release->version);
  check(updater::compare_semver(*semver, release->semver) == 0, "the release's version reads to the same version");
  nlohmann::json feed = {{"version", release->version},
                         {"notes", release->notes},
                         {"pub_date", release->pub_date},
                         {"platforms", {{target, {{"signature", release->signature}, {"url", release->url}}}}}};
  auto again = updater::parse_feed(feed.dump(), target);
  check(again.ok(), "a written feed reads again", again.ok() ? "" : again.error().text);
  check(again->version == release->version && again->notes == release->notes && again->pub_date == release->pub_date &&
            again->url == release->url && again->signature == release->signature,
        "a written feed reads again to the same release");
  return 0;
}
