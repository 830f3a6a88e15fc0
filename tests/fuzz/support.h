// What the fuzz targets share: property checks that abort (so libFuzzer keeps the input), the input as
// text, and a private scratch folder per process for readers that take files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlavine::fuzz {

// Prints "property failed: <what>" (and `detail` when given) to stderr, then aborts.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});
inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process under $TMPDIR (or /tmp), made on first use and removed at exit.
const std::filesystem::path& scratch_dir();
// Writes `bytes` to `path`, replacing it; aborts when it can't.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Splits the input at the first byte `sep`: what comes before, and after (empty when there is no `sep`).
std::pair<std::string_view, std::string_view> split_at(std::string_view text, char sep);

}  // namespace parlavine::fuzz
