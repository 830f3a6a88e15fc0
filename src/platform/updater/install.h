// Installing an unpacked update: the install folder of the running program, a staging folder beside it, the
// check of the new folder and the atomic swap.
//
// Threads: any thread; one install at a time (the caller serialises).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace parlavine::updater {

// The install folder of the running program: the folder above the executable's bin/. Fails when the
// executable doesn't sit in a bin/ folder, or sits in a build folder (CMakeCache.txt beside bin/).
Result<std::filesystem::path> running_install_dir();

// A fresh folder beside `install_dir` (same file system, so renames stay atomic), removed with everything
// still in it when the object goes.
class StagingDir {
 public:
  static Result<StagingDir> create(const std::filesystem::path& install_dir);
  StagingDir(StagingDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagingDir& operator=(StagingDir&&) = delete;
  StagingDir(const StagingDir&) = delete;
  ~StagingDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// An unpacked update is usable when it holds bin/<executable> as an executable regular file.
Result<void> check_new_install(const std::filesystem::path& new_dir, std::string_view executable);

// Puts `new_dir` in place of `install_dir` in one step (renameat2 RENAME_EXCHANGE; where the file system
// lacks it: old aside to `old_dir`, new in, and on failure the old put back). Afterwards the old install
// lies at `old_dir`. Nothing changes on failure.
Result<void> swap_in(const std::filesystem::path& new_dir, const std::filesystem::path& install_dir,
                     const std::filesystem::path& old_dir);

}  // namespace parlavine::updater
