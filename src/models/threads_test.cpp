#include "models/threads.h"

#include <gtest/gtest.h>

#include <fstream>

namespace parlavine::models {
namespace {

namespace fs = std::filesystem;

// A fake /sys with CPUs given as (package, core) pairs.
fs::path fake_sys(const fs::path& root, std::initializer_list<std::pair<int, int>> cpus) {
  fs::remove_all(root);
  int n = 0;
  for (auto [package, core] : cpus) {
    fs::path topo = root / "devices/system/cpu" / ("cpu" + std::to_string(n++)) / "topology";
    fs::create_directories(topo);
    std::ofstream(topo / "physical_package_id") << package << "\n";
    std::ofstream(topo / "core_id") << core << "\n";
  }
  fs::create_directories(root / "devices/system/cpu/cpufreq");  // not a CPU
  return root;
}

TEST(ThreadCount, EnvironmentThenPhysicalCores) {
  fs::path sys = fake_sys(fs::temp_directory_path() / "pv-threads-sys", {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 0}});
  struct Case {
    const char* env;
    int expected;
  } cases[] = {
      {"6", 6},       {"+6", 6},   {"2147483647", 2147483647},
      {nullptr, 3},   {"0", 3},    {"-2", 3},
      {" 4", 3},      {"4 ", 3},   {"", 3},
      {"+", 3},       {"++4", 3},  {"2147483648", 3},
      {"4x", 3},      {"1", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(thread_count_from(c.env, sys), c.expected) << (c.env ? c.env : "unset");
}

TEST(ThreadCount, NoTopologyFallsBackToLogicalHalf) {
  EXPECT_GE(thread_count_from(nullptr, "/nonexistent"), 1);
  EXPECT_GE(thread_count(), 1);
}

}  // namespace
}  // namespace parlavine::models
