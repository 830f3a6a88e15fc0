// The update package's unpacking into a temporary folder: whatever the archive says, nothing is written
// outside the target folder, every link in it points inside it, no special file appears, and nothing at
// all is written when the checks refuse the archive.
#include <sys/stat.h>

#include <system_error>

#include "platform/updater/archive.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;
namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& top, const fs::path& p) {
  auto rel = p.lexically_normal().lexically_relative(top.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

void check_tree(const fs::path& work, const fs::path& into) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(work, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path p = it->path();
    const auto status = fs::symlink_status(p);
    if (!inside(into, p)) {
      check(p == work / "pkg.tar.gz" || p == work / "a" || p == work / "a" / "b" || p == into,
            "nothing is written outside the target folder", p.string());
      continue;
    }
    check(fs::is_regular_file(status) || fs::is_directory(status) || fs::is_symlink(status),
          "only files, folders and links are unpacked", p.string());
    if (fs::is_symlink(status)) {
      const fs::path target = fs::read_symlink(p);
      check(target.is_relative() && inside(into, p.parent_path() / target), "a link points inside", p.string());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path work = fuzz::scratch_dir() / "work";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work / "a" / "b");
  const fs::path package = work / "pkg.tar.gz";
  fuzz::write_file(package, fuzz::as_text(data, size));
  const fs::path into = work / "a" / "b" / "out";

  auto listed = updater::list_tar_gz(package);
  auto unpacked = updater::unpack_tar_gz(package, into);
  check_tree(work, into);
  if (!listed) {
    check(!unpacked.ok(), "a refused package doesn't unpack");
    check(fs::is_empty(into), "nothing is written before the whole package is checked");
  }
  if (listed) {
    for (const auto& entry : *listed) {
      check(!entry.path.empty() && entry.path.front() != '/', "an entry's path is relative", entry.path);
      check(inside(into, into / entry.path), "an entry lies inside", entry.path);
    }
  }
  fs::remove_all(work, ec);
  return 0;
}
