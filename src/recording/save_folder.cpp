#include "recording/save_folder.h"

#include <unistd.h>

#include "base/file_write.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "recording/names.h"
#include "recording/session.h"

namespace parlavine::recording {
namespace fs = std::filesystem;

namespace {

// Empty when `folder` exists (made here if missing) and a file can be written in it; else the reason.
std::string try_folder(const fs::path& folder, bool& made) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return os_error_text(ec);
    made = true;
  }
  fs::path probe = folder / (".write-check-" + std::to_string(::getpid()));
  auto w = write_file_whole(probe, "ok", 0644);
  if (!w.ok()) return w.error().text;
  fs::remove(probe, ec);
  return {};
}

}  // namespace

fs::path fallback_recordings_root(const fs::path& local_data_dir) { return local_data_dir / "Recordings"; }

SaveFolderCheck ensure_save_folder(RecordingInfo& info, const fs::path& fallback_root) {
  SaveFolderCheck out;
  fs::path folder(info.folder);
  out.reason = try_folder(folder, out.made);
  if (out.reason.empty()) {
    if (out.made) (void)write_file_whole(folder / "meeting-info.txt", meeting_info_text(info), 0644);
    return out;
  }
  fs::path target = unique_path(fallback_root, paths::path_text(folder.filename()));
  bool made_fallback = false;
  std::string fallback_reason = try_folder(target, made_fallback);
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
