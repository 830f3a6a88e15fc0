#include "platform/updater/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/log.h"
#include "base/os_error.h"

namespace parlavine::updater {

namespace fs = std::filesystem;

Result<fs::path> running_install_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("Couldn't find the program's folder: " + os_error_text(ec));
  fs::path bin = exe.parent_path();
  if (bin.filename() != "bin")
    return make_error("YAVO Parlavine isn't in an install folder it can update", exe.string());
  fs::path dir = bin.parent_path();
  if (fs::exists(dir / "CMakeCache.txt", ec))
    return make_error("YAVO Parlavine runs from its build folder and can't update itself", dir.string());
  return dir;
}

Result<StagingDir> StagingDir::create(const fs::path& install_dir) {
  fs::path parent = install_dir.parent_path();
  std::string tmpl = (parent / ("." + install_dir.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return make_error("Couldn't prepare the update beside " + install_dir.string() + ": " + os_error_text(errno));
  return StagingDir(fs::path(tmpl));
}

StagingDir::~StagingDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) log_line("updater: couldn't remove " + path_.string() + ": " + os_error_text(ec));
}

Result<void> check_new_install(const fs::path& new_dir, std::string_view executable) {
  fs::path exe = new_dir / "bin" / std::string(executable);
  struct stat st {};
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return make_error("The update package doesn't hold the program (bin/" + std::string(executable) + ")");
  return {};
}

Result<void> swap_in(const fs::path& new_dir, const fs::path& install_dir, const fs::path& old_dir) {
  if (::renameat2(AT_FDCWD, new_dir.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0) {
    // The old install now sits where the new one was.
    if (::rename(new_dir.c_str(), old_dir.c_str()) != 0)
      log_line("updater: couldn't move the old install aside: " + os_error_text(errno));
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return make_error("Couldn't put the new version in place: " + os_error_text(errno), install_dir.string());
  if (::rename(install_dir.c_str(), old_dir.c_str()) != 0)
    return make_error("Couldn't put the new version in place: " + os_error_text(errno), install_dir.string());
  if (::rename(new_dir.c_str(), install_dir.c_str()) != 0) {
    int code = errno;
    if (::rename(old_dir.c_str(), install_dir.c_str()) != 0)
      log_line("updater: couldn't put the old install back at " + install_dir.string() + ": " +
               os_error_text(errno));
    return make_error("Couldn't put the new version in place: " + os_error_text(code), install_dir.string());
  }
  return {};
}

}  // namespace parlavine::updater
