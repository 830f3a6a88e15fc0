// The downloader with its outside world injected (clock, sleeping, free space, HTTP client, mirror), for
// tests. download_model() runs it with the real ones.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "models/download.h"
#include "platform/http/http.h"

namespace parlavine::models {

struct DownloadEnv {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Free bytes of the volume that holds `path`; none skips the check.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
  std::function<Result<std::unique_ptr<http::Client>>(const http::ClientOptions&)> make_client;
  std::string mirror_base;  // "<mirror>" of "<mirror>/models/<file_name>"
};

DownloadEnv default_download_env();

Result<void> download_model_with(shell::Shell& app, const ModelFile& model, const std::filesystem::path& target,
                                 std::string_view stage, const DownloadEnv& env);

// SHA-256 of a file as 64 lower-case hex characters, or the file system's text.
Result<std::string> file_sha256(const std::filesystem::path& path);

// "Not enough free disk space: ..." for these byte counts.
std::string not_enough_space_text(std::uint64_t needed, std::uint64_t free);

}  // namespace parlavine::models
