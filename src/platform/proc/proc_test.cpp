#include "platform/proc/proc.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace parlavine::proc {
namespace {
namespace fs = std::filesystem;

TEST(Proc, ListsThisProcessWithParentAndExe) {
  auto all = list_processes();
  bool found = false;
  for (const auto& p : all) {
    if (p.pid != static_cast<uint32_t>(getpid())) continue;
    found = true;
    EXPECT_EQ(p.ppid, static_cast<uint32_t>(getppid()));
    EXPECT_EQ(p.exe, "proc_test");
    EXPECT_EQ(p.name(), "proc_test");
    ASSERT_FALSE(p.cmdline.empty());
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(read_process(0));
}

TEST(Proc, FakeRootParsesOddCommAndSkipsJunk) {
  fs::path root = fs::temp_directory_path() / ("proc-test-" + std::to_string(getpid()));
  fs::create_directories(root / "42");
  fs::create_directories(root / "self");
  fs::create_directories(root / "43");  // vanished: no stat
  std::ofstream(root / "42" / "stat") << "42 (a) b (c) S 7 42 42 0";
  std::ofstream(root / "42" / "comm") << "a) b (c\n";
  std::ofstream(root / "42" / "cmdline") << std::string("x\0--y\0", 6);
  fs::create_symlink("/opt/teams-for-linux/teams-for-linux (deleted)", root / "42" / "exe");
  auto all = list_processes(root);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].pid, 42u);
  EXPECT_EQ(all[0].ppid, 7u);
  EXPECT_EQ(all[0].comm, "a) b (c");
  EXPECT_EQ(all[0].exe, "teams-for-linux");
  EXPECT_EQ(all[0].cmdline, (std::vector<std::string>{"x", "--y"}));
  fs::remove_all(root);
  EXPECT_TRUE(list_processes(root).empty());
}

TEST(Proc, BootId) {
  const std::string id = boot_id();
  EXPECT_EQ(id.size(), 36u) << id;  // a UUID, without its line feed
  EXPECT_EQ(boot_id(), id);
  EXPECT_EQ(boot_id("/no/such/root"), "");
}

TEST(Proc, FreeDiskSpace) {
  auto free = free_disk_space("/");
  ASSERT_TRUE(free.ok());
  EXPECT_GT(*free, 0u);
  auto missing = free_disk_space("/no/such/folder");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace parlavine::proc
