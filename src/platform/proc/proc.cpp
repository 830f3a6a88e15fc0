#include "platform/proc/proc.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "base/os_error.h"

namespace parlavine::proc {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<uint32_t> parse_pid(const std::string& s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Parent pid from /proc/<pid>/stat: "pid (comm) state ppid ...", comm may hold spaces and parentheses.
std::optional<uint32_t> parse_ppid(const std::string& stat) {
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state, ppid;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return parse_pid(ppid);
}

}  // namespace

std::optional<ProcessInfo> read_process(uint32_t pid, const fs::path& proc_root) {
  fs::path dir = proc_root / std::to_string(pid);
  auto stat = read_small_file(dir / "stat");
  if (!stat) return std::nullopt;  // vanished
  ProcessInfo p;
  p.pid = pid;
  p.ppid = parse_ppid(*stat);
  if (auto comm = read_small_file(dir / "comm")) {
    p.comm = *comm;
    while (!p.comm.empty() && p.comm.back() == '\n') p.comm.pop_back();
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink(dir / "exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
      name.erase(name.size() - deleted.size());
    p.exe = name;
  }
  if (auto cmd = read_small_file(dir / "cmdline")) {
    std::string arg;
    for (char c : *cmd) {
      if (c == '\0') {
        p.cmdline.push_back(arg);
        arg.clear();
      } else {
        arg += c;
      }
    }
    if (!arg.empty()) p.cmdline.push_back(arg);
  }
  return p;
}

std::vector<ProcessInfo> list_processes(const fs::path& proc_root) {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto pid = parse_pid(it->path().filename().string());
    if (!pid) continue;
    if (auto p = read_process(*pid, proc_root)) out.push_back(std::move(*p));
  }
  return out;
}

std::string boot_id(const fs::path& proc_root) {
  std::string id = read_small_file(proc_root / "sys/kernel/random/boot_id").value_or("");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

Result<uint64_t> free_disk_space(const fs::path& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return os_error(errno, "statvfs " + path.string());
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace parlavine::proc
