// Test helper: a FUSE file system that answers the kernel's INIT and nothing else, as a share whose server
// has gone does (a hard NFS mount, a hung sshfs): every call on it blocks. Mounted through /dev/fuse in the
// test process's own mount namespace (mounts.h), served by a thread of its own. When the object goes the
// connection is aborted (every blocked call then fails) and the mount is taken away. Needs root; `why` says
// why it could not be mounted. Test code only.
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/mounts.h"

namespace parlavine::testing {

class SilentFuseMount {
 public:
  explicit SilentFuseMount(std::filesystem::path dir) : dir_(std::move(dir)) {
    why = enter_private_mount_namespace();
    if (!why.empty()) return;
    if (::access("/dev/fuse", F_OK) != 0) (void)::mknod("/dev/fuse", S_IFCHR | 0666, makedev(10, 229));
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      why = std::string("opening /dev/fuse refused: ") + std::strerror(errno);
      return;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      why = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("silent", dir_.c_str(), "fuse.silent", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why = std::string("mount -t fuse refused: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    server_ = std::thread([this] { serve(); });
  }
  ~SilentFuseMount() {
    if (server_.joinable()) {
      (void)!::write(wake_[1], "x", 1);
      server_.join();
    }
    if (fd_ >= 0) ::close(fd_);  // the last reference to the connection: it is aborted
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  SilentFuseMount(const SilentFuseMount&) = delete;
  SilentFuseMount& operator=(const SilentFuseMount&) = delete;

  std::string why;

 private:
  // Answers INIT; reads every later request and never answers it.
  void serve() {
    std::vector<char> buf(FUSE_MIN_READ_BUFFER + (1 << 20));
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
        return;
      }
      fuse_in_header in;
      std::memcpy(&in, buf.data(), sizeof in);
      if (in.opcode != FUSE_INIT) continue;
      fuse_init_in init;
      std::memcpy(&init, buf.data() + sizeof in, sizeof init);
      struct {
        fuse_out_header head;
        fuse_init_out body;
      } reply{};
      reply.head.len = sizeof reply;
      reply.head.unique = in.unique;
      reply.body.major = FUSE_KERNEL_VERSION;
      reply.body.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
      reply.body.max_readahead = init.max_readahead;
      reply.body.max_write = 4096;
      reply.body.max_background = 16;
      reply.body.congestion_threshold = 12;
      (void)!::write(fd_, &reply, sizeof reply);
    }
  }

  std::filesystem::path dir_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  bool mounted_ = false;
  std::thread server_;
};

}  // namespace parlavine::testing
