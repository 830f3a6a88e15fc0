#include "models/threads.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace parlavine::models {
namespace {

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

bool read_int(const std::filesystem::path& file, long& out) {
  std::ifstream in(file);
  return static_cast<bool>(in >> out);
}

// Physical cores: distinct (package, core) pairs over the online CPUs' topology; 0 when unreadable.
int physical_cores(const std::filesystem::path& sys_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(sys_root / "devices/system/cpu", ec);
  if (ec) return 0;
  std::set<std::pair<long, long>> cores;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0) continue;
    if (name.find_first_not_of("0123456789", 3) != std::string::npos) continue;
    long package = 0, core = 0;
    if (!read_int(entry.path() / "topology/physical_package_id", package)) continue;
    if (!read_int(entry.path() / "topology/core_id", core)) continue;
    cores.insert({package, core});
  }
  return static_cast<int>(cores.size());
}

}  // namespace

std::int32_t thread_count_from(const char* env, const std::filesystem::path& sys_root) {
  std::int32_t value = 0;
  if (env != nullptr && parse_int32(env, value) && value >= 1) return value;
  int cores = physical_cores(sys_root);
  if (cores > 0) return cores;
  long logical = sysconf(_SC_NPROCESSORS_ONLN);
  if (logical <= 0) return 4;
  return logical / 2 >= 1 ? static_cast<std::int32_t>(logical / 2) : 1;
}

std::int32_t thread_count() { return thread_count_from(std::getenv("PARLAVINE_THREADS"), "/sys"); }

}  // namespace parlavine::models
