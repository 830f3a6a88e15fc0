// Reading a whole file into memory.
// Threads: any thread.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace parlavine {

// The file's bytes, unchanged; a failed open or read gives os_error_text() of the system's code.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The same for a text file: bytes that are not UTF-8 fail with "stream did not contain valid UTF-8".
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace parlavine
