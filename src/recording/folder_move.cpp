#include "recording/folder_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "base/os_error.h"
#include "base/paths.h"

namespace parlavine::recording {
namespace fs = std::filesystem;

namespace {

fs::path candidate(const fs::path& base, const std::string& name, unsigned n) {
  return n < 2 ? base / name : base / (name + " (" + std::to_string(n) + ")");
}

Result<void> sync_path(const fs::path& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return os_error(errno, "open " + p.string());
  Result<void> r;
  if (::fsync(fd) != 0) r = os_error(errno, "fsync " + p.string());
  ::close(fd);
  return r;
}

// Copies every file of `from` into `to`, made here, and flushes them and `to` to disk. Anything else than
// a file in `from` fails the copy.
Result<void> copy_files(const fs::path& from, const fs::path& to) {
  if (::mkdir(to.c_str(), 0755) != 0) return os_error(errno, "mkdir " + to.string());
  std::error_code ec;
  fs::directory_iterator it(from, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || ec) return os_error(ec ? ec.value() : EISDIR, "copy " + it->path().string());
    const fs::path copy = to / it->path().filename();
    fs::copy_file(it->path(), copy, ec);
    if (ec) return os_error(ec, "copy " + it->path().string());
    PV_TRY_VOID(sync_path(copy, O_RDONLY));
  }
  if (ec) return os_error(ec, "list " + from.string());
  return sync_path(to, O_RDONLY | O_DIRECTORY);
}

// `from` into the empty folder `target` that this process made: a rename, else a copy.
Result<void> move_into(const fs::path& from, const fs::path& target) {
  if (::rename(from.c_str(), target.c_str()) == 0) return {};
  const int rename_error = errno;
  const fs::path base = target.parent_path();
  const fs::path temporary = base / ("." + paths::path_text(target.filename()) + ".copying-" + std::to_string(::getpid()));
  std::error_code ec;
  auto copied = copy_files(from, temporary);
  if (copied.ok() && ::rename(temporary.c_str(), target.c_str()) != 0) copied = os_error(errno, "rename " + temporary.string());
  if (!copied.ok()) {
    fs::remove_all(temporary, ec);
    log_line("recording: couldn't move " + from.string() + " to " + target.string() + " (rename: " +
             os_error_text(rename_error) + "; copy: " + copied.error().text + " " + copied.error().detail + ")");
    return copied;
  }
  (void)sync_path(base, O_RDONLY | O_DIRECTORY);
  fs::remove_all(from, ec);
  if (ec) log_line("recording: couldn't remove the old folder: " + os_error_text(ec));
  return {};
}

}  // namespace

Result<fs::path> make_free_folder(const fs::path& base, const std::string& name) {
  for (unsigned n = 1;; ++n) {
    fs::path p = candidate(base, name, n);
    if (::mkdir(p.c_str(), 0755) == 0) return p;
    if (errno != EEXIST) return os_error(errno, "creating " + p.string());
  }
}

Result<fs::path> move_folder_to_free_name(const fs::path& from, const fs::path& base, const std::string& name) {
  const fs::path self = from.lexically_normal();
  for (unsigned n = 1;; ++n) {
    fs::path p = candidate(base, name, n);
    if (p.lexically_normal() == self) return from;
    if (::mkdir(p.c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;
      return os_error(errno, "creating " + p.string());
    }
    if (auto moved = move_into(from, p); !moved.ok()) {
      ::rmdir(p.c_str());
      return moved.take_error();
    }
    return p;
  }
}

}  // namespace parlavine::recording
