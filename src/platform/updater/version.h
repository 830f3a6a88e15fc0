// Semantic versions (major.minor.patch[-pre][+build]) as the update feed and the manifest write them.
//
// Threads: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavine::updater {

struct SemVer {
  unsigned long major = 0;
  unsigned long minor = 0;
  unsigned long patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
};

// Parses "1.2.3", "v1.2.3", "1.2.3-beta.2+build.5" (build metadata is ignored); nullopt when malformed.
std::optional<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive as a precedes, equals or follows b in semantic-version precedence.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace parlavine::updater
