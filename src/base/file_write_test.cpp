#include "base/file_write.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "base/file_read.h"
#include "base/os_error.h"
#include "base/testing/temp_files.h"

namespace parlavine {
namespace {

namespace fs = std::filesystem;

// Everything in `dir` but the target: a replace leaves no temporary behind.
std::vector<std::string> others(const fs::path& dir, const fs::path& target) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path() != target) out.push_back(e.path().filename().string());
  return out;
}

TEST(FileWrite, ReplacesWholeWithTheGivenMode) {
  testing::TempDir dir{"pv-file-write"};
  fs::path target = dir.path / "f.json";
  ASSERT_TRUE(write_file_atomically(target, "first", 0600).ok());
  EXPECT_EQ(read_file_bytes(target).value(), "first");
  std::string big(300000, 'x');  // more than one write
  ASSERT_TRUE(write_file_atomically(target, big, 0644).ok());
  EXPECT_EQ(read_file_bytes(target).value(), big);
  EXPECT_TRUE(others(dir.path, target).empty());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

// A write that fails half-way (the file-size limit) or a temporary that can't be made: the old file stays
// whole and nothing is left beside it.
TEST(FileWrite, AFailedWriteKeepsTheOldFileAndNoTemporary) {
  testing::TempDir dir{"pv-file-write"};
  fs::path target = dir.path / "f.json";
  ASSERT_TRUE(write_file_atomically(target, "old", 0600).ok());

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto too_big = write_file_atomically(target, std::string(10000, 'n'), 0600);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().text, os_error_text(EFBIG));
  EXPECT_EQ(read_file_bytes(target).value(), "old");
  EXPECT_TRUE(others(dir.path, target).empty());

  auto no_folder = write_file_atomically(dir.path / "missing" / "f.json", "new", 0600);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().text, os_error_text(ENOENT));

  // The target is a folder: the rename fails and the temporary goes.
  fs::create_directories(dir.path / "d" / "x");
  auto over_folder = write_file_atomically(dir.path / "d", "new", 0600);
  ASSERT_FALSE(over_folder.ok());
  EXPECT_EQ(over_folder.error().text, os_error_text(EISDIR));
  EXPECT_EQ(others(dir.path, target), std::vector<std::string>{"d"});
}

// A disk that takes the file but not its bytes: write_file_whole leaves nothing behind to be taken for a
// written file (write_file leaves what got through).
TEST(FileWrite, AWholeWriteThatFailsLeavesNoFile) {
  testing::TempDir dir{"pv-file-write"};
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto whole = write_file_whole(dir.path / "transcript-error.txt", "whisper-cli failed", 0644);
  auto plain = write_file(dir.path / "plain.txt", "whisper-cli failed", 0644);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().text, os_error_text(EFBIG));
  EXPECT_FALSE(fs::exists(dir.path / "transcript-error.txt"));
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(fs::file_size(dir.path / "plain.txt"), 0u);

  ASSERT_TRUE(write_file_whole(dir.path / "ok.txt", "fine", 0644).ok());
  EXPECT_EQ(read_file_bytes(dir.path / "ok.txt").value(), "fine");
}

}  // namespace
}  // namespace parlavine
