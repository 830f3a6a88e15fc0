// The folder a recording is saved in, made sure of when the recording stops and again before it is
// processed: a folder that was removed is made again inside its save location, while that is still there
// with the file system it had when the recording started mounted there (also for a recording that started in the
// private folder and moves into the save location at the stop); one that can't be made or written gives way
// to a folder of the same name under "Recordings" in the application's local data folder, so that what was
// recorded always lands in a folder that holds it. (A share that is not mounted leaves its mount point
// missing or empty: a folder made there would be hidden once the share is back.)
//
// Threads: any thread; one recording's folder is handled by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>

#include "base/late_answer.h"
#include "base/result.h"
#include "core/recording_info.h"

namespace parlavine::recording {

struct SaveFolderCheck {
  bool made = false;        // the folder was missing and has been made (here or in the fallback)
  bool moved = false;       // the recording now lives under the fallback folder; info.folder says where
  std::string moved_from;   // the folder it was meant for, when moved
  std::string reason;       // why that folder couldn't be used (the system's text), when moved or failed
  bool usable = true;       // false: neither the folder nor a fallback takes files
};

// What is mounted where a folder is: the mount point, source and file-system type of the mount that holds
// it, as /proc/self/mountinfo lists them. A share that is remounted (or reconnects) keeps them, though its
// device number changes.
struct MountedFileSystem {
  std::string mount_point;
  std::string source;
  std::string fs_type;
  bool operator==(const MountedFileSystem&) const = default;
};

// A folder that holds recordings and the file system it was on when the recording started.
struct SaveLocation {
  std::filesystem::path folder;
  std::optional<uint64_t> device = std::nullopt;  // none: not known (it wasn't there)
  std::optional<MountedFileSystem> mounted = std::nullopt;  // none: not known (not there, or mountinfo unreadable)
  // False: it didn't answer when it was looked at (a share whose server is gone): nothing is made in it.
  bool answered = true;
};

// `folder` with the file system it is on now (none when it can't be read). The folder is opened first, so
// that an automount point brings up its share. May block as long as the folder's file system doesn't answer.
SaveLocation save_location_now(const std::filesystem::path& folder);

// Empty when `location.folder` is a folder and, when its file system is known, still the one mounted there
// (by mount point, source and type; by device number when those aren't known); else why not (the system's
// text). A share that was unmounted leaves its mount point behind on another file system.
std::string save_location_gone(const SaveLocation& location);

// "<folder> doesn't answer", for a save location that didn't answer in time.
std::string not_answering_text(const std::filesystem::path& folder);

// What a start looks up off the slot's lock, beside the capture, each on a thread of its own (a share that
// doesn't answer may hold it for good): the recording's folder made under a free name in the folder meant to
// hold it, with that folder's file system; and the save location's file system.
struct FolderPlaced {
  Result<std::filesystem::path> folder;  // or the system's text
  SaveLocation started_in;
};
struct FoldersLookup {
  std::shared_ptr<LateAnswer<FolderPlaced>> placed;  // null once applied
  std::shared_ptr<LateAnswer<SaveLocation>> base;    // null once applied
};

// How long a start waits for its FoldersLookup before it answers (the recording goes on either way).
inline constexpr auto kStartWaitsForFolders = std::chrono::milliseconds(300);

// Starts the look-up: `parent` (made with its parents) and a free folder `name` in it, and `save_location`.
// Fails only when no thread can be started.
Result<FoldersLookup> look_up_folders(const std::filesystem::path& parent, const std::string& name,
                                      const std::filesystem::path& save_location);

// "Recordings" in the local data folder, beside "tracks".
std::filesystem::path fallback_recordings_root(const std::filesystem::path& local_data_dir);

// Makes sure info.folder exists and takes files (a small probe is written and removed); otherwise moves
// info.folder to a folder of its name under `fallback_root`. A missing info.folder is made again only inside
// a folder that is still there and, when that is `saved_in.folder` (the folder that holds the recording's
// folder, as recorded when the recording started), still on its file system. A folder that is made gets
// meeting-info.txt. The raw tracks are not moved: they live in the tracks folder.
SaveFolderCheck ensure_save_folder(RecordingInfo& info, const std::filesystem::path& fallback_root,
                                   const SaveLocation& saved_in = {});

}  // namespace parlavine::recording
