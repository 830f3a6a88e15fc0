// Worker thread count for the engines (local language model, voice detection, whisper-cli's -t).
//
// Threads: any thread; nothing is cached, every call reads the environment, /sys, /proc and the CPU
// affinity mask again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace parlavine::models {

// PARLAVINE_THREADS when it is a whole decimal int32 >= 1; else the number of physical cores among the CPUs
// the process may run on, capped by its cgroup's CPU quota (cgroup v2 cpu.max, rounded up); at least 1.
std::int32_t thread_count();

// Where thread_count looks; the defaults are the running process's.
struct CpuSources {
  std::filesystem::path sys_root = "/sys";  // devices/system/cpu/cpuN/topology and the cgroup mount fs/cgroup
  std::filesystem::path self_cgroup = "/proc/self/cgroup";
  std::optional<std::vector<int>> allowed_cpus;  // the affinity mask's CPU numbers; unset: every CPU
};

// The same from `sources` and the variable's text `env` (nullptr when unset). For tests.
std::int32_t thread_count_from(const char* env, const CpuSources& sources);

}  // namespace parlavine::models
