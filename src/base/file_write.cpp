#include "base/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/os_error.h"

namespace parlavine {

Result<void> write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno, "write");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return os_error(errno, "open " + path.string());
  Result<void> r = write_all(fd, data);
  if (::close(fd) != 0 && r.ok()) r = os_error(errno, "close " + path.string());
  return r;
}

Result<void> write_file_whole(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return os_error(errno, "open " + path.string());
  Result<void> r = write_all(fd, data);
  struct stat st;
  // Only a regular file is removed: a device or a pipe at the path stays.
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (::close(fd) != 0 && r.ok()) r = os_error(errno, "close " + path.string());
  if (!r.ok() && regular) ::unlink(path.c_str());
  return r;
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view data, mode_t mode) {
  std::filesystem::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return os_error(errno, "create " + tmp.string());
  Result<void> r = write_all(fd, data);
  if (r.ok() && ::fsync(fd) != 0) r = os_error(errno, "fsync " + tmp.string());
  if (::close(fd) != 0 && r.ok()) r = os_error(errno, "close " + tmp.string());
  if (r.ok() && ::rename(tmp.c_str(), target.c_str()) != 0) r = os_error(errno, "rename " + tmp.string());
  if (!r.ok()) ::unlink(tmp.c_str());
  return r;
}

}  // namespace parlavine
