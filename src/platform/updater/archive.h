// The .tar.gz update packages, read by libarchive (ustar, GNU and pax tar in gzip): unpacks into a fresh
// folder and refuses any entry that could land outside it: absolute paths, "..", links pointing outside,
// entries below a link, and entry kinds other than files, folders, symbolic and hard links; and a package
// that unpacks to more than kMaxUnpackedBytes.
//
// Threads: pure functions over the files given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace parlavine::updater {

// What one package may unpack to, all entries together (the download's own cap).
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;

struct TarEntry {
  enum class Kind { File, Directory, Symlink, Hardlink };
  Kind kind = Kind::File;
  std::string path;  // normalised: relative, no "." or empty parts, no trailing "/"
  std::string link;  // Symlink: the target as written; Hardlink: normalised archive path
  std::uint64_t size = 0;
  unsigned mode = 0644;
};

// Lists the archive's entries after checking each one; fails on the first unsafe or unreadable entry.
Result<std::vector<TarEntry>> list_tar_gz(const std::filesystem::path& archive);
// Unpacks the archive into `into` (created; must not exist yet) with the same checks. On failure `into` may
// hold part of the archive; the caller removes it.
Result<void> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace parlavine::updater
