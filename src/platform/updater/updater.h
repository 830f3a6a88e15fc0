// The program's self-updater on Linux: checks the update feed, downloads this computer's package with
// progress, verifies its minisign signature with the program's key, unpacks it beside the install folder,
// swaps the folders and answers the new executable to restart with. The package is a signed .tar.gz of the
// install folder's contents (bin/parlavine, lib/, ... at its top).
//
// Threads: blocking calls; run them on a worker, never on the main thread. One install at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/http/http.h"
#include "platform/updater/feed.h"

namespace parlavine::updater {

// The reasons busy_reason answers, for the program's wiring of it.
inline constexpr const char* kBusyRecordingText = "Stop the recording first, then install the new version.";
inline constexpr const char* kBusyProcessingText =
    "Wait until the recording is transcribed and summarized, then install the new version.";

// Feed and package requests: 30 s to connect, 60 s without a byte ends a download, redirects followed (the
// package is checked by its signature, not its address).
http::ClientOptions default_http_options();

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // feed addresses, tried in order
  std::string public_key;              // base64 of the minisign public-key file
  std::string current_version;         // the running program's version, e.g. "0.2.4"
  std::string target = platform_target();
  std::filesystem::path install_dir;   // empty: running_install_dir()
  std::string executable = "parlavine";
  http::ClientOptions http = default_http_options();  // tests set ca_file
  std::uint64_t max_package_bytes = 2ull << 30;
  // Why installing must wait (a recording runs or is still processed), or nullopt; asked before the download
  // and again right before the swap. Empty: never busy.
  std::function<std::optional<std::string>()> busy_reason;
};

struct ProgressEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: when the server gave one
  std::uint64_t chunk_length = 0;               // Progress
};
using ProgressFn = std::function<void(const ProgressEvent&)>;

// The feed's release when it is newer than the running version, nullopt when it isn't. Fails with
// "Couldn't check for updates: ..." when no feed answers with a valid release.
Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings);

// Downloads, verifies and installs `release`; Finished is reported when the download is complete, before
// the package is checked. Answers the executable to start (install_dir/bin/<executable>). Refuses while
// busy_reason() answers a reason, and refuses an unsigned, altered or wrongly signed package; on any
// failure the install folder is left as it was.
Result<std::filesystem::path> download_and_install(const UpdaterSettings& settings, const Release& release,
                                                   const ProgressFn& progress);

// The page's answer for a release: {version, currentVersion, notes, date}.
nlohmann::json release_json(const Release& release, const std::string& current_version);
// The page's progress event: {event: "Started", data: {contentLength}} etc.
nlohmann::json progress_json(const ProgressEvent& event);

}  // namespace parlavine::updater
