#include "models/threads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace parlavine::models {
namespace {

namespace fs = std::filesystem;

// A fake /sys with CPUs given as (package, core) pairs, cpu0 first.
fs::path fake_sys(const fs::path& root, const std::vector<std::pair<int, int>>& cpus) {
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
  const CpuSources sources{sys, "/nonexistent/cgroup", std::nullopt};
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
  for (const auto& c : cases) EXPECT_EQ(thread_count_from(c.env, sources), c.expected) << (c.env ? c.env : "unset");
}

// Eight CPUs on four cores (cpuN and cpuN+4 are SMT siblings, as Linux numbers them), or eight single-thread
// cores; an affinity mask; the process's cgroup line and cpu.max files under the fake cgroup mount.
TEST(ThreadCount, AffinityMaskAndCgroupQuota) {
  const fs::path root = fs::temp_directory_path() / ("pv-threads-" + std::to_string(getpid()));
  const std::vector<std::pair<int, int>> smt = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}, {0, 1}, {0, 2}, {0, 3}};
  const std::vector<std::pair<int, int>> flat = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}};
  using Mask = std::optional<std::vector<int>>;
  struct Case {
    const char* name;
    const std::vector<std::pair<int, int>>& cpus;
    Mask mask;
    const char* self_cgroup;                       // nullptr: no /proc/self/cgroup
    std::map<std::string, std::string> cpu_max;  // cgroup folder -> cpu.max text
    const char* env;
    int expected;
  } cases[] = {
      {"SMT siblings count once", smt, std::nullopt, nullptr, {}, nullptr, 4},
      {"a mask of 2 of 8 CPUs", flat, Mask{{2, 5}}, nullptr, {}, nullptr, 2},
      {"a mask of two siblings", smt, Mask{{1, 5}}, nullptr, {}, nullptr, 1},
      {"a mask of two cores", smt, Mask{{0, 1}}, nullptr, {}, nullptr, 2},
      {"the variable before the mask", flat, Mask{{0}}, nullptr, {}, "6", 6},
      {"a quota of 1.5 CPUs", flat, std::nullopt, "0::/app.slice/pv.scope\n", {{"app.slice/pv.scope", "150000 100000\n"}}, nullptr, 2},
      {"a quota below one CPU", flat, std::nullopt, "0::/pv\n", {{"pv", "50000 100000\n"}}, nullptr, 1},
      {"a quota above the cores", smt, std::nullopt, "0::/pv\n", {{"pv", "1600000 100000\n"}}, nullptr, 4},
      {"no quota", flat, std::nullopt, "0::/pv\n", {{"pv", "max 100000\n"}}, nullptr, 8},
      {"a parent's quota", flat, std::nullopt, "0::/a/b\n", {{"a/b", "max 100000\n"}, {"a", "300000 100000\n"}}, nullptr, 3},
      {"the tightest of the path", flat, std::nullopt, "0::/a/b\n", {{"a/b", "200000 100000\n"}, {"a", "600000 100000\n"}}, nullptr, 2},
      {"a container's root cgroup", flat, std::nullopt, "0::/\n", {{"", "400000 100000\n"}}, nullptr, 4},
      {"quota and mask", flat, Mask{{0, 1, 2, 3}}, "0::/pv\n", {{"pv", "250000 100000\n"}}, nullptr, 3},
      {"no cpu.max file", flat, std::nullopt, "0::/pv\n", {}, nullptr, 8},
      {"no /proc/self/cgroup", flat, std::nullopt, nullptr, {{"pv", "100000 100000\n"}}, nullptr, 8},
      {"cgroup v1 only", flat, std::nullopt, "4:cpu,cpuacct:/pv\n", {{"pv", "100000 100000\n"}}, nullptr, 8},
      {"a malformed cpu.max", flat, std::nullopt, "0::/pv\n", {{"pv", "lots 100000\n"}}, nullptr, 8},
      {"a zero period", flat, std::nullopt, "0::/pv\n", {{"pv", "100000 0\n"}}, nullptr, 8},
      {"a path leaving the mount", flat, std::nullopt, "0::/../x\n", {{"", "200000 100000\n"}}, nullptr, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path sys = fake_sys(root / "sys", c.cpus);
    for (const auto& [folder, text] : c.cpu_max) {
      fs::path dir = sys / "fs/cgroup" / folder;
      fs::create_directories(dir);
      std::ofstream(dir / "cpu.max") << text;
    }
    fs::path self = root / "self-cgroup";
    fs::remove(self);
    if (c.self_cgroup) std::ofstream(self) << "1:name=systemd:/x\n" << c.self_cgroup;
    EXPECT_EQ(thread_count_from(c.env, CpuSources{sys, self, c.mask}), c.expected);
  }
  fs::remove_all(root);
}

TEST(ThreadCount, NoTopologyFallsBackToHalfTheAllowedCpus) {
  EXPECT_EQ(thread_count_from(nullptr, CpuSources{"/nonexistent", "/nonexistent", std::vector<int>{0, 1, 2, 3}}), 2);
  EXPECT_EQ(thread_count_from(nullptr, CpuSources{"/nonexistent", "/nonexistent", std::vector<int>{3}}), 1);
  EXPECT_GE(thread_count_from(nullptr, CpuSources{"/nonexistent", "/nonexistent", std::nullopt}), 1);
  EXPECT_GE(thread_count(), 1);
}

}  // namespace
}  // namespace parlavine::models
