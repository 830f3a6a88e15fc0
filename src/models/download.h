// Model files and their download: the maker's mirror first (<mirror>/models/<file_name>), then the model's
// address on the public hub; resume through "<name>.download" beside the target, SHA-256 check, progress
// as `processing-status` events under the caller's stage.
//
// Threads: any thread. Transfers are serialised process-wide (one at a time); a second caller for the
// same model waits, then finds the file in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell/shell.h"

namespace parlavine::models {

struct ModelFile {
  std::string file_name;  // e.g. "ggml-small-q5_1.bin"
  std::string url;        // the file on the public model hub (see hub_url in endpoints.h)
  std::uint64_t size_bytes = 0;
  std::string sha256;  // 64 lower-case hex characters
};

// Makes `target` hold the model. A file of exactly size_bytes already there counts as complete (no
// request). Does not create the models folder. The error is the user's text, e.g.
// "Couldn't download the AI model ggml-small-q5_1.bin: ...". `stage` names the progress events.
Result<void> download_model(shell::Shell& app, const ModelFile& model, const std::filesystem::path& target,
                            std::string_view stage);

// Percentage of the transfer in progress when its length is known; none between transfers.
std::optional<double> download_progress();

// "<target without extension>.download", the partial file.
std::filesystem::path partial_path(const std::filesystem::path& target);

}  // namespace parlavine::models
