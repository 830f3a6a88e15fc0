// The page assets compiled into the program (generated from src/ui/pages/ by embed_assets.py).
#pragma once

#include <cstddef>
#include <string_view>

namespace parlavine::ui {

struct EmbeddedAsset {
  std::string_view key;         // "/index.html"
  const unsigned char* data;    // one brotli stream
  std::size_t size;             // compressed bytes
  std::size_t raw_size;         // bytes once decompressed
};

// Sorted by key (byte order).
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
// "'sha256-<base64>'" for each script asset, sorted.
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;

}  // namespace parlavine::ui
