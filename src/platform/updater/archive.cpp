#include "platform/updater/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string_view>

#include "base/os_error.h"

namespace parlavine::updater {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

Error unsafe(std::string what) { return make_error("The update package is unsafe: " + what); }
Error damaged(std::string what) { return make_error("The update package is damaged: " + what); }
Error damaged_by(struct archive* a, std::string what) {
  const char* detail = archive_error_string(a);
  return make_error("The update package is damaged: " + what, detail ? detail : "");
}
Error write_failed(int code, const fs::path& at) {
  return make_error("Couldn't unpack the update: " + os_error_text(code), at.string());
}

// Relative, no "..": the entry's path without "." and empty parts; the error names the entry.
Result<std::string> normalise(std::string_view raw) {
  if (raw.starts_with("/")) return unsafe("the entry \"" + std::string(raw) + "\" has an absolute path");
  std::string out;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t slash = raw.find('/', start);
    std::string_view part = raw.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return unsafe("the entry \"" + std::string(raw) + "\" leaves its folder");
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// A relative symbolic link stays inside when its target, taken from the link's folder, never climbs above
// the top.
bool link_stays_inside(const std::string& entry, std::string_view target) {
  if (target.empty() || target.starts_with("/")) return false;
  int depth = 0;
  for (char c : entry)
    if (c == '/') ++depth;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    std::string_view part =
        target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// The entry's path or link target as the archive wrote it (pax and GNU long names included).
std::string entry_text(const char* native, const char* utf8) {
  if (native) return native;
  return utf8 ? utf8 : "";
}

// Body of the current entry: handed to `take` in pieces, or skipped when `take` is empty. Counts what the
// whole package has unpacked so far against kMaxUnpackedBytes.
using Take = std::function<Result<void>(std::string_view)>;
Result<void> read_body(struct archive* a, std::uint64_t& unpacked, const Take& take) {
  std::array<char, 1 << 16> buf{};
  while (true) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) return damaged_by(a, "it ends in the middle of an entry");
    unpacked += static_cast<std::uint64_t>(n);
    if (unpacked > kMaxUnpackedBytes) return damaged("it unpacks to more than 2 GiB");
    if (take) PV_TRY_VOID(take(std::string_view(buf.data(), static_cast<std::size_t>(n))));
  }
}

// Walks the archive: each checked entry goes to `on_entry`, which may take its body (files only).
using OnEntry = std::function<Result<void>(const TarEntry&, struct archive*, std::uint64_t& unpacked)>;

Result<void> walk(const fs::path& archive, const OnEntry& on_entry) {
  ArchivePtr a(archive_read_new());
  if (!a) return make_error("Couldn't open the update package", archive.string());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK)
    return damaged_by(a.get(), "it isn't a .tar.gz archive");
  std::set<std::string> links;  // symbolic links seen so far: nothing may be written below one
  std::uint64_t unpacked = 0;
  bool any = false;
  while (true) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return damaged_by(a.get(), "an entry's header can't be read");

    const std::string name = entry_text(archive_entry_pathname(entry), archive_entry_pathname_utf8(entry));
    const char* hardlink = archive_entry_hardlink(entry);
    const char* symlink = archive_entry_symlink(entry);
    TarEntry e;
    PV_TRY(e.path, normalise(name));
    e.mode = static_cast<unsigned>(archive_entry_perm(entry)) & 0777;
    const la_int64_t size = archive_entry_size(entry);
    e.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (e.size > kMaxUnpackedBytes) return damaged("an entry is too large");
    if (hardlink) {
      e.kind = TarEntry::Kind::Hardlink;
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG: e.kind = TarEntry::Kind::File; break;
        case AE_IFDIR: e.kind = TarEntry::Kind::Directory; break;
        case AE_IFLNK: e.kind = TarEntry::Kind::Symlink; break;
        default: return unsafe("the entry \"" + name + "\" is a device, pipe or other special file");
      }
    }
    if (e.path.empty()) {
      if (e.kind != TarEntry::Kind::Directory) return unsafe("an entry has no name");
      continue;  // "./", the top folder itself
    }
    for (std::size_t at = e.path.find('/'); at != std::string::npos; at = e.path.find('/', at + 1))
      if (links.count(e.path.substr(0, at))) return unsafe("the entry \"" + name + "\" lies below a link");
    if (links.count(e.path)) return unsafe("the entry \"" + name + "\" replaces a link");
    if (e.kind == TarEntry::Kind::Symlink) {
      std::string target = entry_text(symlink, archive_entry_symlink_utf8(entry));
      if (!link_stays_inside(e.path, target)) return unsafe("the link \"" + name + "\" points outside its folder");
      e.link = std::move(target);
      links.insert(e.path);
    } else if (e.kind == TarEntry::Kind::Hardlink) {
      PV_TRY(e.link, normalise(entry_text(hardlink, archive_entry_hardlink_utf8(entry))));
      if (e.link.empty()) return unsafe("the link \"" + name + "\" has no target");
      for (std::size_t at = e.link.find('/'); at != std::string::npos; at = e.link.find('/', at + 1))
        if (links.count(e.link.substr(0, at))) return unsafe("the link \"" + name + "\" points below a link");
      if (links.count(e.link)) return unsafe("the link \"" + name + "\" points at a link");
    }
    any = true;
    PV_TRY_VOID(on_entry(e, a.get(), unpacked));
  }
  if (!any) return damaged("it holds no files");
  return {};
}

Result<void> write_entry(const fs::path& root, const TarEntry& e, struct archive* a, std::uint64_t& unpacked) {
  fs::path target = root / e.path;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return write_failed(ec.value(), target.parent_path());
  switch (e.kind) {
    case TarEntry::Kind::Directory:
      fs::create_directories(target, ec);
      if (ec) return write_failed(ec.value(), target);
      if (::chmod(target.c_str(), e.mode | 0700) != 0) return write_failed(errno, target);
      return {};
    case TarEntry::Kind::Symlink:
      if (::symlink(e.link.c_str(), target.c_str()) != 0) return write_failed(errno, target);
      return {};
    case TarEntry::Kind::Hardlink:
      if (::link((root / e.link).c_str(), target.c_str()) != 0) return write_failed(errno, target);
      return {};
    case TarEntry::Kind::File: {
      int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.mode | 0600);
      if (fd < 0) return write_failed(errno, target);
      auto r = read_body(a, unpacked, [fd, &target](std::string_view p) -> Result<void> {
        while (!p.empty()) {
          ssize_t n = ::write(fd, p.data(), p.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            return write_failed(errno, target);
          }
          p.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
      });
      if (::fchmod(fd, e.mode) != 0 && r) r = write_failed(errno, target);
      if (::close(fd) != 0 && r) r = write_failed(errno, target);
      return r;
    }
  }
  return {};
}

}  // namespace

Result<std::vector<TarEntry>> list_tar_gz(const fs::path& archive) {
  std::vector<TarEntry> entries;
  PV_TRY_VOID(walk(archive, [&](const TarEntry& e, struct archive* a, std::uint64_t& unpacked) -> Result<void> {
    entries.push_back(e);
    // Reading the bodies checks the whole stream and the size cap before anything is written.
    if (e.kind == TarEntry::Kind::File) return read_body(a, unpacked, {});
    return {};
  }));
  return entries;
}

Result<void> unpack_tar_gz(const fs::path& archive, const fs::path& into) {
  if (::mkdir(into.c_str(), 0755) != 0) return write_failed(errno, into);
  // The whole archive is checked before anything is written.
  PV_TRY(auto entries, list_tar_gz(archive));
  (void)entries;
  return walk(archive, [&](const TarEntry& e, struct archive* a, std::uint64_t& unpacked) {
    return write_entry(into, e, a, unpacked);
  });
}

}  // namespace parlavine::updater
