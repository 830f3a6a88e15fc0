#include "recording/save_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/file_write.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "recording/folder_move.h"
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

// A mountinfo field with its octal escapes (\040 for a space, ...) undone.
std::string unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The mount with this id in /proc/self/mountinfo: "id parent major:minor root mount-point options
// [optional fields] - type source super-options".
std::optional<MountedFileSystem> mount_with_id(uint64_t id) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    uint64_t mount_id = 0;
    std::string parent, device, root, mount_point, word;
    if (!(fields >> mount_id >> parent >> device >> root >> mount_point) || mount_id != id) continue;
    while (fields >> word && word != "-") {
    }
    MountedFileSystem m;
    if (!(fields >> m.fs_type >> m.source)) return std::nullopt;
    m.mount_point = unescaped(mount_point);
    m.source = unescaped(m.source);
    return m;
  }
  return std::nullopt;
}

bool same_file_system(const SaveLocation& then, const SaveLocation& now) {
  if (then.mounted && now.mounted) return *then.mounted == *now.mounted;
  return !then.device || then.device == now.device;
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

// try_writing() for the recording's folder, made again when missing (under the next free name when its
// own was taken meanwhile): only inside a folder that is still there and, when that is `saved_in.folder`
// with a known file system, still on it.
std::string try_save_folder(fs::path& folder, const SaveLocation& saved_in, bool& made) {
  const fs::path parent = folder.parent_path();
  const bool recorded = parent.lexically_normal() == saved_in.folder.lexically_normal();
  if (recorded && !saved_in.answered) return not_answering_text(parent);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (auto gone = save_location_gone(recorded ? saved_in : SaveLocation{parent}); !gone.empty()) return gone;
    auto free = make_free_folder(parent, paths::path_text(folder.filename()));
    if (!free.ok()) return free.error().text;
    folder = *free;
    made = true;
  }
  return try_writing(folder);
}

}  // namespace

SaveLocation save_location_now(const fs::path& folder) {
  // Opening it, unlike stat(), mounts an automount point that idled out.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {folder, device_of(folder)};
  SaveLocation out{folder};
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0) {
    out.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    if (sx.stx_mask & STATX_MNT_ID) out.mounted = mount_with_id(sx.stx_mnt_id);
  }
  ::close(fd);
  return out;
}

std::string save_location_gone(const SaveLocation& location) {
  if (!location.answered) return not_answering_text(location.folder);
  const SaveLocation now = save_location_now(location.folder);
  std::error_code ec;
  auto status = fs::status(location.folder, ec);
  if (ec || !fs::is_directory(status)) {
    int code = ec ? ec.value() : fs::exists(status) ? ENOTDIR : ENOENT;
    return paths::path_text(location.folder) + ": " + os_error_text(code);
  }
  if (!same_file_system(location, now))
    return paths::path_text(location.folder) +
           " is no longer on the file system it was on when the recording started";
  return {};
}

std::string not_answering_text(const fs::path& folder) { return paths::path_text(folder) + " doesn't answer"; }

Result<FoldersLookup> look_up_folders(const fs::path& parent, const std::string& name, const fs::path& save_location) {
  FoldersLookup out;
  std::string why;
  out.placed = ask_on_thread<FolderPlaced>(
      "save-folder",
      [parent, name]() -> FolderPlaced {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return {os_error(ec, "creating " + parent.string()), {parent}};
        return {make_free_folder(parent, name), save_location_now(parent)};
      },
      [](const FolderPlaced& late) {
        // Nobody waits for it any more: a folder made late stays out of the way (removed while empty).
        if (late.folder.ok()) ::rmdir(late.folder->c_str());
      },
      &why);
  if (out.placed)
    out.base = ask_on_thread<SaveLocation>(
        "save-location", [save_location] { return save_location_now(save_location); }, {}, &why);
  if (!out.base) {
    if (out.placed && out.placed->abandon())  // it came already: its folder goes (else once it is made)
      if (auto placed = out.placed->wait_until({}); placed && placed->folder.ok()) ::rmdir(placed->folder->c_str());
    return make_error(why.empty() ? "Couldn't start a thread" : why);
  }
  return out;
}

fs::path fallback_recordings_root(const fs::path& local_data_dir) { return local_data_dir / "Recordings"; }

SaveFolderCheck ensure_save_folder(RecordingInfo& info, const fs::path& fallback_root, const SaveLocation& saved_in) {
  SaveFolderCheck out;
  fs::path folder(info.folder);
  out.reason = try_save_folder(folder, saved_in, out.made);
  if (out.reason.empty()) {
    info.folder = paths::path_text(folder);
    if (out.made) (void)write_file_whole(folder / "meeting-info.txt", meeting_info_text(info), 0644);
    return out;
  }
  folder = info.folder;
  std::error_code ec;
  fs::create_directories(fallback_root, ec);
  auto made_fallback = make_free_folder(fallback_root, paths::path_text(folder.filename()));
  fs::path target = made_fallback.ok() ? *made_fallback : fallback_root / folder.filename();
  std::string fallback_reason = made_fallback.ok() ? try_writing(target) : made_fallback.error().text;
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
