// Running processes, this boot's id and free disk space, read from /proc and statvfs.
//
// Threads: stateless; every call takes a fresh snapshot and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace parlavine::proc {

struct ProcessInfo {
  uint32_t pid = 0;
  std::optional<uint32_t> ppid;
  std::string comm;                   // /proc/<pid>/comm (cut at 15 bytes by the kernel)
  std::string exe;                    // file name of /proc/<pid>/exe, " (deleted)" dropped; empty when unreadable
  std::vector<std::string> cmdline;   // argv as the process left it
  // The executable's file name as the system lists it: `exe`, else `comm`.
  const std::string& name() const { return exe.empty() ? comm : exe; }
};

// All processes under `proc_root` (numeric entries), in directory order. Processes that vanish while
// being read are skipped. Never fails: an unreadable root gives an empty list.
std::vector<ProcessInfo> list_processes(const std::filesystem::path& proc_root = "/proc");
// One process, or none when it does not exist (any more).
std::optional<ProcessInfo> read_process(uint32_t pid, const std::filesystem::path& proc_root = "/proc");

// This boot's id (/proc/sys/kernel/random/boot_id, a new random UUID at every boot), empty when unreadable.
std::string boot_id(const std::filesystem::path& proc_root = "/proc");

// Bytes available to an unprivileged user on the volume of `path` (statvfs f_bavail * f_frsize), or the
// system's error text ("... (os error N)").
Result<uint64_t> free_disk_space(const std::filesystem::path& path);

}  // namespace parlavine::proc
