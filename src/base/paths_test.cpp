#include "base/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace parlavine::paths {
namespace {

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("paths_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "cfg");
    for (const char* n : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", (root_ / "home").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
    unsetenv("TMPDIR");
  }
  void TearDown() override {
    for (auto& [n, v] : saved_) v ? (void)setenv(n.c_str(), v->c_str(), 1) : (void)unsetenv(n.c_str());
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PathsTest, XdgFolders) {
  EXPECT_EQ(*data_dir(), root_ / "home/.local/share/com.parlavine.app");
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(*data_dir(), "/x/data/com.parlavine.app");
  EXPECT_EQ(*local_data_dir(), *data_dir());
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(*data_dir(), root_ / "home/.local/share/com.parlavine.app");
  EXPECT_EQ(temp_dir(), "/tmp");
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(temp_dir(), "/var/tmp");
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(data_dir().has_value());
}

TEST_F(PathsTest, DesktopFromUserDirs) {
  EXPECT_EQ(*desktop_dir(), root_ / "home/Desktop");
  std::ofstream(root_ / "cfg/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
  EXPECT_EQ(*desktop_dir(), root_ / "home/Bureau");
  std::ofstream(root_ / "cfg/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/srv/desk\"\n";
  EXPECT_EQ(*desktop_dir(), "/srv/desk");
  std::filesystem::remove(root_ / "cfg/user-dirs.dirs");
  unsetenv("HOME");
  EXPECT_FALSE(desktop_dir().has_value());
}

TEST(PathText, InvalidBytesBecomeReplacement) {
  EXPECT_EQ(path_text("/tmp/caf\xC3\xA9"), "/tmp/caf\u00E9");
  EXPECT_EQ(path_text("/tmp/a\xFFz"), "/tmp/a\uFFFDz");
}

}  // namespace
}  // namespace parlavine::paths
