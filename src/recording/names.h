// Recording folder names and paths: the folder name built from the record, free paths inside a base
// folder, moving paths from one folder to another, and the start time text.
//
// Threads: pure functions apart from the file-system checks of unique_path; any thread.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "recording/recording_state.h"

namespace parlavine::recording {

// `started` alone; or "<started> - <app> call"; or "<started> - <app> - <subject>". Control characters,
// U+007F..U+009F and < > : " / \ | ? * become spaces, white space runs collapse to one space, the name is
// cut to 120 characters and trimmed. A name that would be "." or ".." (or empty) becomes "Recording", so
// the folder always stays inside its base folder.
std::string recording_folder_name(const RecordingInfo& info);

// base/name, or base/"name (2)", "name (3)", ... the first that does not exist; `allowed` counts as free.
std::filesystem::path unique_path(const std::filesystem::path& base, const std::string& name,
                                  const std::optional<std::filesystem::path>& allowed = std::nullopt);

// `path` moved from under `old_folder` to under `new_folder` (component prefix), as text; otherwise `path`.
std::string rebase_path(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder,
                        const std::string& path);

// Local time as "%Y-%m-%d %I.%M %p" with "AM"/"PM" written whatever the locale, e.g. "2025-03-14 09.05 AM".
std::string started_text(std::time_t when);

}  // namespace parlavine::recording
