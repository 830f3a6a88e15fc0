#include "base/file_read.h"

#include <cerrno>
#include <cstdio>

#include "base/os_error.h"
#include "base/unicode.h"

namespace parlavine {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return make_error(os_error_text(errno));
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool failed = std::ferror(f);
  int err = errno;
  std::fclose(f);
  if (failed) return make_error(os_error_text(err));
  return out;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  PV_TRY(std::string out, read_file_bytes(path));
  if (!unicode::is_valid_utf8(out)) return make_error("stream did not contain valid UTF-8");
  return out;
}

}  // namespace parlavine
