// The update feed: one JSON release record {version, notes, pub_date, platforms: {target: {signature, url}}}.
//
// Threads: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/updater/version.h"

namespace parlavine::updater {

struct Release {
  std::string version;    // as the feed writes it, without a leading "v"
  SemVer semver;
  std::string notes;      // empty when the feed has none
  std::string pub_date;   // RFC 3339 as written, empty when absent
  std::string url;        // the package of this computer's target (https)
  std::string signature;  // base64 of the package's .minisig file
};

// The feed's target key for this build, e.g. "linux-x86_64", "linux-aarch64".
std::string platform_target();

// Reads the feed text for `target`. Fails with a sentence naming what is wrong (bad JSON, no valid version,
// no package for the target, a package address that isn't https).
Result<Release> parse_feed(std::string_view body, std::string_view target);

}  // namespace parlavine::updater
