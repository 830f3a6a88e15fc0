// Writing whole files; write_file_atomically() so that readers see the old content or the new one, never a part
// of either.
// Threads: any thread; two writers of the same target in one process must not overlap.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace parlavine {

// Writes `data` to "<target>.tmp-<pid>" (created with `mode`, less the umask), flushes it to disk and renames
// it over `target`. A failure gives os_error_text() of the system's code (the failed step in the detail),
// leaves `target` as it was and removes the temporary file.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view data, mode_t mode);

// Creates or empties `path` (created with `mode`, less the umask) and writes `data` into it; os_error_text()
// of a failure (the failed step in the detail). Readers may see it part-written.
Result<void> write_file(const std::filesystem::path& path, std::string_view data, mode_t mode);

// write_file(), but a failed write removes the file, so nothing empty or part-written stays behind to be
// taken for the real thing (a full disk creates the file and then refuses its bytes).
Result<void> write_file_whole(const std::filesystem::path& path, std::string_view data, mode_t mode);

// Writes all of `data` to `fd`, retrying interrupted and short writes; os_error_text() of a failure.
Result<void> write_all(int fd, std::string_view data);

}  // namespace parlavine
