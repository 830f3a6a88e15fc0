#include "models/threads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace parlavine::models {
namespace {

namespace fs = std::filesystem;

// Whole text a decimal int32: optional single sign, one or more digits, nothing else.
bool parse_int32(const char* text, std::int32_t& out) {
  std::string s(text);
  if (s.empty()) return false;
  std::size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (start == s.size()) return false;
  for (std::size_t i = start; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

bool read_int(const fs::path& file, long& out) {
  std::ifstream in(file);
  return static_cast<bool>(in >> out);
}

// Physical cores: distinct (package, core) pairs over the CPUs in `allowed` (every CPU when unset);
// 0 when the topology is unreadable.
int physical_cores(const fs::path& sys_root, const std::optional<std::vector<int>>& allowed) {
  std::error_code ec;
  fs::directory_iterator it(sys_root / "devices/system/cpu", ec);
  if (ec) return 0;
  std::set<std::pair<long, long>> cores;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0) continue;
    if (name.find_first_not_of("0123456789", 3) != std::string::npos) continue;
    if (allowed && std::find(allowed->begin(), allowed->end(), std::atoi(name.c_str() + 3)) == allowed->end())
      continue;
    long package = 0, core = 0;
    if (!read_int(entry.path() / "topology/physical_package_id", package)) continue;
    if (!read_int(entry.path() / "topology/core_id", core)) continue;
    cores.insert({package, core});
  }
  return static_cast<int>(cores.size());
}

// CPUs of one cpu.max ("QUOTA PERIOD" in microseconds, or "max PERIOD"), rounded up; unset when unlimited
// or unreadable.
std::optional<long> cpu_max_limit(const fs::path& file) {
  std::ifstream in(file);
  std::string quota_text;
  long period = 0;
  if (!(in >> quota_text >> period) || period <= 0) return std::nullopt;
  long quota = 0;
  auto [ptr, ec] = std::from_chars(quota_text.data(), quota_text.data() + quota_text.size(), quota);
  if (ec != std::errc() || ptr != quota_text.data() + quota_text.size() || quota <= 0) return std::nullopt;
  return (quota + period - 1) / period;
}

// The tightest CPU quota on the way from the process's cgroup (cgroup v2) up to the mount's root.
std::optional<long> cgroup_cpu_limit(const CpuSources& sources) {
  std::ifstream in(sources.self_cgroup);
  std::string line, path;
  bool found = false;
  while (std::getline(in, line))
    if (line.rfind("0::", 0) == 0) {
      path = line.substr(3);
      found = true;
    }
  if (!found) return std::nullopt;
  const fs::path mount = sources.sys_root / "fs/cgroup";
  fs::path relative = fs::path(path).relative_path().lexically_normal();
  // A path outside the mount (a cgroup namespace's view of another cgroup) only reaches the mount's root.
  if (!relative.empty() && *relative.begin() == "..") relative.clear();
  std::optional<long> limit;
  for (;;) {
    if (auto cpus = cpu_max_limit(mount / relative / "cpu.max"))
      limit = limit ? std::min(*limit, *cpus) : *cpus;
    if (relative.empty() || relative == ".") break;
    relative = relative.parent_path();
  }
  return limit;
}

// The CPUs of the calling thread's affinity mask; unset when it can't be read.
std::optional<std::vector<int>> affinity_cpus() {
  for (int n = 1024; n <= (1 << 16); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      std::vector<int> cpus;
      for (int cpu = 0; cpu < n; ++cpu)
        if (CPU_ISSET_S(cpu, size, set)) cpus.push_back(cpu);
      CPU_FREE(set);
      return cpus;
    }
    CPU_FREE(set);
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::int32_t thread_count_from(const char* env, const CpuSources& sources) {
  std::int32_t value = 0;
  if (env != nullptr && parse_int32(env, value) && value >= 1) return value;
  long count = physical_cores(sources.sys_root, sources.allowed_cpus);
  if (count <= 0) {
    long logical = sources.allowed_cpus ? static_cast<long>(sources.allowed_cpus->size())
                                        : sysconf(_SC_NPROCESSORS_ONLN);
    count = logical <= 0 ? 4 : std::max(1L, logical / 2);
  }
  if (auto limit = cgroup_cpu_limit(sources)) count = std::min(count, *limit);
  return static_cast<std::int32_t>(std::max(1L, count));
}

std::int32_t thread_count() {
  CpuSources sources;
  sources.allowed_cpus = affinity_cpus();
  return thread_count_from(std::getenv("PARLAVINE_THREADS"), sources);
}

}  // namespace parlavine::models
