// The program's folders on Linux (XDG) and paths as text.
//   data folder  = $XDG_DATA_HOME/com.parlavine.app (else ~/.local/share/com.parlavine.app): store files,
//                  "models"; the local data folder ("tracks") is the same folder.
//   Desktop      = XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop.
//   temp folder  = $TMPDIR, else /tmp.
// Threads: any thread; each call reads the environment afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace parlavine::paths {

inline constexpr const char* kAppId = "com.parlavine.app";

// nullopt when neither XDG_DATA_HOME (absolute) nor HOME is set.
std::optional<std::filesystem::path> data_dir();
std::optional<std::filesystem::path> local_data_dir();
// nullopt when no Desktop folder can be resolved (no HOME and no user-dirs entry).
std::optional<std::filesystem::path> desktop_dir();
std::filesystem::path temp_dir();

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace parlavine::paths
