// Test helper: tmpfs mounts in a mount namespace of the test process's own, so that none shows outside the
// process and none outlives it. Needs CAP_SYS_ADMIN (root); a test skips with the reason where it is refused.
// Test code only.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace parlavine::testing {

// Moves the calling thread, and every thread it starts from then on, into a mount namespace of its own
// whose mounts propagate nowhere. Done once per process; call it from the thread that runs the tests.
// Empty when that worked, else why not.
inline std::string enter_private_mount_namespace() {
  static const std::string why = []() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS) refused: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making the mounts private refused: ") + std::strerror(errno);
    return {};
  }();
  return why;
}

// A tmpfs at `dir` (made when missing) in the private namespace, unmounted when the object goes; `why` is
// empty when it is mounted, else why not.
class TmpfsMount {
 public:
  explicit TmpfsMount(std::filesystem::path dir, const char* options = "size=1m") : dir_(std::move(dir)) {
    why = enter_private_mount_namespace();
    if (!why.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options) != 0)
      why = std::string("mount -t tmpfs refused: ") + std::strerror(errno);
    mounted_ = why.empty();
  }
  ~TmpfsMount() { (void)unmount(); }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  // The share goes away: the folder it was mounted at stays, empty. Empty when done, else why not.
  std::string unmount() {
    if (!mounted_) return {};
    if (::umount2(dir_.c_str(), MNT_DETACH) != 0) return std::string("umount refused: ") + std::strerror(errno);
    mounted_ = false;
    return {};
  }

  std::string why;

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace parlavine::testing
