#include "recording/save_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_write.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "recording/names.h"
#include "recording/session.h"

namespace parlavine::recording {
namespace fs = std::filesystem;

namespace {

std::optional<uint64_t> device_of(const fs::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_dev);
}

// Empty when `folder` exists and a file can be written in it; else the reason.
std::string try_writing(const fs::path& folder) {
  fs::path probe = folder / (".write-check-" + std::to_string(::getpid()));
  auto w = write_file_whole(probe, "ok", 0644);
  if (!w.ok()) return w.error().text;
  std::error_code ec;
  fs::remove(probe, ec);
  return {};
}

// try_writing() for the recording's folder, made again when missing: only inside a folder that is still
// there and, when that is `saved_in.folder` with a known file system, still on it.
std::string try_save_folder(const fs::path& folder, const SaveLocation& saved_in, bool& made) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::path parent = folder.parent_path();
    const bool recorded = parent.lexically_normal() == saved_in.folder.lexically_normal();
    if (auto gone = save_location_gone(recorded ? saved_in : SaveLocation{parent, std::nullopt}); !gone.empty())
      return gone;
    fs::create_directory(folder, ec);
    if (ec) return os_error_text(ec);
    made = true;
  }
  return try_writing(folder);
}

// try_writing() for a fallback folder, made with its parents when missing.
std::string try_fallback_folder(const fs::path& folder, bool& made) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return os_error_text(ec);
    made = true;
  }
  return try_writing(folder);
}

}  // namespace

SaveLocation save_location_now(const fs::path& folder) { return {folder, device_of(folder)}; }

std::string save_location_gone(const SaveLocation& location) {
  std::error_code ec;
  auto status = fs::status(location.folder, ec);
  if (ec || !fs::is_directory(status)) {
    int code = ec ? ec.value() : fs::exists(status) ? ENOTDIR : ENOENT;
    return paths::path_text(location.folder) + ": " + os_error_text(code);
  }
  if (location.device && device_of(location.folder) != location.device)
    return paths::path_text(location.folder) +
           " is no longer on the file system it was on when the recording started";
  return {};
}

fs::path fallback_recordings_root(const fs::path& local_data_dir) { return local_data_dir / "Recordings"; }

SaveFolderCheck ensure_save_folder(RecordingInfo& info, const fs::path& fallback_root, const SaveLocation& saved_in) {
  SaveFolderCheck out;
  fs::path folder(info.folder);
  out.reason = try_save_folder(folder, saved_in, out.made);
  if (out.reason.empty()) {
    if (out.made) (void)write_file_whole(folder / "meeting-info.txt", meeting_info_text(info), 0644);
    return out;
  }
  fs::path target = unique_path(fallback_root, paths::path_text(folder.filename()));
  bool made_fallback = false;
  std::string fallback_reason = try_fallback_folder(target, made_fallback);
  if (!fallback_reason.empty()) {
    log_line("recording: can't save in " + info.folder + " (" + out.reason + ") nor in " +
             paths::path_text(target) + " (" + fallback_reason + ")");
    out.usable = false;
    return out;
  }
  log_line("recording: can't save in " + info.folder + " (" + out.reason + "); saving in " +
           paths::path_text(target));
  out.made = true;
  out.moved = true;
  out.moved_from = info.folder;
  info.folder = paths::path_text(target);
  (void)write_file_whole(target / "meeting-info.txt", meeting_info_text(info), 0644);
  return out;
}

}  // namespace parlavine::recording
