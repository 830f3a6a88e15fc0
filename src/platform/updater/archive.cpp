#include "platform/updater/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "base/os_error.h"

namespace parlavine::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBlock = 512;

struct GzCloser {
  void operator()(gzFile f) const { gzclose(f); }
};
using GzPtr = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

Error unsafe(std::string what) { return make_error("The update package is unsafe: " + what); }
Error damaged(std::string what) { return make_error("The update package is damaged: " + what); }
Error write_failed(int code, const fs::path& at) {
  return make_error("Couldn't unpack the update: " + os_error_text(code), at.string());
}

// Reads exactly n bytes; false at a clean or early end.
bool read_exact(gzFile f, char* out, std::size_t n) {
  while (n > 0) {
    int got = gzread(f, out, static_cast<unsigned>(std::min<std::size_t>(n, 1 << 20)));
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string field(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

Result<std::uint64_t> octal(const char* p, std::size_t n) {
  if (static_cast<unsigned char>(p[0]) & 0x80) return damaged("an entry is too large");
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + static_cast<std::uint64_t>(p[i] - '0');
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return damaged("a header number is malformed");
  return v;
}

bool checksum_ok(const char* h) {
  auto stored = octal(h + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  return sum == *stored;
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

// pax records "<len> key=value\n": the path, linkpath and size overrides.
void read_pax(std::string_view data, std::string& path, std::string& link, std::optional<std::uint64_t>& size) {
  while (!data.empty()) {
    std::size_t sp = data.find(' ');
    if (sp == std::string_view::npos) return;
    std::size_t len = 0;
    for (char c : data.substr(0, sp)) {
      if (c < '0' || c > '9') return;
      len = len * 10 + static_cast<std::size_t>(c - '0');
    }
    if (len <= sp + 1 || len > data.size()) return;
    std::string_view rec = data.substr(sp + 1, len - sp - 1);
    if (rec.ends_with('\n')) rec.remove_suffix(1);
    std::size_t eq = rec.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
      if (key == "path") path = value;
      if (key == "linkpath") link = value;
      if (key == "size") {
        std::uint64_t v = 0;
        for (char c : value) v = v * 10 + static_cast<std::uint64_t>(c - '0');
        size = v;
      }
    }
    data.remove_prefix(len);
  }
}

// Body of the current entry: handed to `take` in pieces, or skipped when `take` is empty.
using Take = std::function<Result<void>(std::string_view)>;
Result<void> read_body(gzFile f, std::uint64_t size, const Take& take) {
  std::array<char, 1 << 16> buf{};
  std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
  std::uint64_t left = padded;
  while (left > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (!read_exact(f, buf.data(), n)) return damaged("it ends in the middle of an entry");
    std::uint64_t done = padded - left;
    if (take && done < size) {
      std::size_t useful = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - done));
      PV_TRY_VOID(take(std::string_view(buf.data(), useful)));
    }
    left -= n;
  }
  return {};
}

// Walks the archive: each checked entry goes to `on_entry`, which may take its body (files only).
using OnEntry = std::function<Result<void>(const TarEntry&, gzFile)>;

Result<void> walk(const fs::path& archive, const OnEntry& on_entry) {
  GzPtr f(gzopen(archive.c_str(), "rb"));
  if (!f) return make_error("Couldn't open the update package", archive.string());
  std::set<std::string> links;  // symbolic links seen so far: nothing may be written below one
  std::string long_name, long_link, pax_path, pax_link;
  std::optional<std::uint64_t> pax_size;
  bool any = false;
  while (true) {
    std::array<char, kBlock> h{};
    if (!read_exact(f.get(), h.data(), kBlock)) {
      if (!any) return damaged("it holds no files");
      return damaged("it has no end marker");
    }
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) break;  // end of archive
    if (!checksum_ok(h.data())) return damaged("a header's checksum is wrong");
    PV_TRY(std::uint64_t size, octal(h.data() + 124, 12));
    char type = h[156];
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      if (size > (1 << 20)) return damaged("an extended header is too large");
      std::string data;
      PV_TRY_VOID(read_body(f.get(), size, [&](std::string_view p) -> Result<void> {
        data.append(p);
        return {};
      }));
      if (type == 'L') long_name = field(data.data(), data.size());
      if (type == 'K') long_link = field(data.data(), data.size());
      if (type == 'x') read_pax(data, pax_path, pax_link, pax_size);
      continue;
    }
    std::string name = field(h.data(), 100);
    if (std::memcmp(h.data() + 257, "ustar", 5) == 0 && h[345] != '\0')
      name = field(h.data() + 345, 155) + "/" + name;
    if (!long_name.empty()) name = long_name;
    if (!pax_path.empty()) name = pax_path;
    std::string link = field(h.data() + 157, 100);
    if (!long_link.empty()) link = long_link;
    if (!pax_link.empty()) link = pax_link;
    if (pax_size) size = *pax_size;
    long_name.clear();
    long_link.clear();
    pax_path.clear();
    pax_link.clear();
    pax_size.reset();

    TarEntry e;
    PV_TRY(e.path, normalise(name));
    PV_TRY(std::uint64_t mode, octal(h.data() + 100, 8));
    e.mode = static_cast<unsigned>(mode) & 0777;
    e.size = size;
    switch (type) {
      case '0': case '\0': case '7': e.kind = TarEntry::Kind::File; break;
      case '5': e.kind = TarEntry::Kind::Directory; break;
      case '2': e.kind = TarEntry::Kind::Symlink; break;
      case '1': e.kind = TarEntry::Kind::Hardlink; break;
      default: return unsafe("the entry \"" + name + "\" is a device, pipe or other special file");
    }
    // Folders and links carry no data; skip whatever a writer put there.
    if (e.kind != TarEntry::Kind::File) PV_TRY_VOID(read_body(f.get(), size, {}));
    if (e.path.empty()) {
      if (e.kind != TarEntry::Kind::Directory) return unsafe("an entry has no name");
      continue;  // "./", the top folder itself
    }
    for (std::size_t at = e.path.find('/'); at != std::string::npos; at = e.path.find('/', at + 1))
      if (links.count(e.path.substr(0, at))) return unsafe("the entry \"" + name + "\" lies below a link");
    if (links.count(e.path)) return unsafe("the entry \"" + name + "\" replaces a link");
    if (e.kind == TarEntry::Kind::Symlink) {
      if (!link_stays_inside(e.path, link)) return unsafe("the link \"" + name + "\" points outside its folder");
      e.link = link;
      links.insert(e.path);
    } else if (e.kind == TarEntry::Kind::Hardlink) {
      PV_TRY(e.link, normalise(link));
      if (e.link.empty()) return unsafe("the link \"" + name + "\" has no target");
      for (std::size_t at = e.link.find('/'); at != std::string::npos; at = e.link.find('/', at + 1))
        if (links.count(e.link.substr(0, at))) return unsafe("the link \"" + name + "\" points below a link");
      if (links.count(e.link)) return unsafe("the link \"" + name + "\" points at a link");
    }
    any = true;
    PV_TRY_VOID(on_entry(e, f.get()));
  }
  if (!any) return damaged("it holds no files");
  return {};
}

Result<void> write_entry(const fs::path& root, const TarEntry& e, gzFile f) {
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
      if (::link((root / e.link).c_str(), target.c_str()) != 0)
        return write_failed(errno, target);
      return {};
    case TarEntry::Kind::File: {
      int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.mode | 0600);
      if (fd < 0) return write_failed(errno, target);
      auto r = read_body(f, e.size, [fd, &target](std::string_view p) -> Result<void> {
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
  PV_TRY_VOID(walk(archive, [&](const TarEntry& e, gzFile f) -> Result<void> {
    entries.push_back(e);
    if (e.kind == TarEntry::Kind::File) return read_body(f, e.size, {});
    return {};
  }));
  return entries;
}

Result<void> unpack_tar_gz(const fs::path& archive, const fs::path& into) {
  if (::mkdir(into.c_str(), 0755) != 0) return write_failed(errno, into);
  // The whole archive is checked before anything is written.
  PV_TRY(auto entries, list_tar_gz(archive));
  (void)entries;
  return walk(archive, [&](const TarEntry& e, gzFile f) { return write_entry(into, e, f); });
}

}  // namespace parlavine::updater
