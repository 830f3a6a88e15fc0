#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace parlavine::fuzz {
namespace fs = std::filesystem;

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

namespace {
fs::path g_scratch;
void remove_scratch() {
  std::error_code ignored;
  fs::remove_all(g_scratch, ignored);
}
}  // namespace

const fs::path& scratch_dir() {
  if (g_scratch.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/parlavine-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) fail("can't make the scratch folder", pattern);
    g_scratch = pattern;
    std::atexit(remove_scratch);
  }
  return g_scratch;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("can't write a scratch file", path.string());
}

std::pair<std::string_view, std::string_view> split_at(std::string_view text, char sep) {
  std::size_t at = text.find(sep);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace parlavine::fuzz
