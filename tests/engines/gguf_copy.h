// Copies of GGUF model files with edited metadata, for tests: the header rewritten, the tensor data as is.
#pragma once

#include <filesystem>
#include <functional>

struct gguf_context;

namespace parlavine::engines_test {

// Writes `to` as `from` with `edit` applied to its metadata; false when either file fails.
bool copy_gguf_with(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::function<void(gguf_context*)>& edit);

}  // namespace parlavine::engines_test
