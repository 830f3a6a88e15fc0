#include "engines/gguf_copy.h"

#include <gguf.h>

#include <fstream>

namespace parlavine::engines_test {

bool copy_gguf_with(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::function<void(gguf_context*)>& edit) {
  gguf_init_params params{true, nullptr};
  gguf_context* ctx = gguf_init_from_file(from.c_str(), params);
  if (!ctx) return false;
  const size_t data_offset = gguf_get_data_offset(ctx);
  edit(ctx);
  bool ok = gguf_write_to_file(ctx, to.c_str(), true);
  gguf_free(ctx);
  if (!ok) return false;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::app);
  in.seekg(static_cast<std::streamoff>(data_offset));
  out << in.rdbuf();
  return static_cast<bool>(out);
}

}  // namespace parlavine::engines_test
