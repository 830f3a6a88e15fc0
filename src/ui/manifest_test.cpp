#include "ui/manifest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ui/embedded_assets.h"

namespace parlavine::ui {
namespace {

namespace fs = std::filesystem;

TEST(Manifest, IdentityWindowAndPermissions) {
  shell::Manifest m = build_app_context({"0.2.4", 0, 2, 4});
  EXPECT_EQ(m.identifier, "com.parlavine.app");
  EXPECT_EQ(m.product_name, "YAVO Parlavine");
  EXPECT_EQ(m.version, "0.2.4");
  EXPECT_EQ(m.semver.major, 0);
  EXPECT_EQ(m.semver.minor, 2);
  EXPECT_EQ(m.semver.patch, 4);
  ASSERT_EQ(m.windows.size(), 1u);
  const shell::WindowOptions& w = m.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "YAVO Parlavine");
  EXPECT_EQ(w.width, 420);
  EXPECT_EQ(w.height, 640);
  EXPECT_TRUE(w.visible && w.decorations && w.resizable && w.focus_on_show);
  EXPECT_FALSE(w.transparent || w.always_on_top || w.skip_taskbar || w.center || w.x || w.y);
  ASSERT_EQ(m.capabilities.size(), 1u);
  EXPECT_EQ(m.capabilities[0].permissions.size(), 100u);
  EXPECT_EQ(m.updater.install_mode, "passive");
}

// The table holds exactly the files of src/ui/pages, byte for byte once decompressed.
TEST(Manifest, AssetsMatchThePagesFolder) {
  fs::path root = fs::path(PARLAVINE_SOURCE_DIR) / "src/ui/pages";
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    auto asset = get_asset(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->bytes, raw.str()) << key;
    EXPECT_EQ(asset->mime, mime_type(key));
  }
  EXPECT_EQ(files, kEmbeddedAssetCount);
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) EXPECT_LT(kEmbeddedAssets[i].size, kEmbeddedAssets[i].raw_size + 64);
}

TEST(Manifest, KeysOutsideTheTableGetNothing) {
  for (const char* key : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "/../index.html",
                          "/index.html?x=1"})
    EXPECT_FALSE(get_asset(key)) << key;
  EXPECT_TRUE(get_asset("/index.html"));
}

TEST(Manifest, MimeTypes) {
  EXPECT_EQ(mime_type("/index.html"), "text/html");
  EXPECT_EQ(mime_type("/js/main.js"), "text/javascript");
  EXPECT_EQ(mime_type("/style.css"), "text/css");
}

}  // namespace
}  // namespace parlavine::ui
