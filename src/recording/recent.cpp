#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/paths.h"
#include "base/unicode.h"
#include "recording/library.h"

namespace parlavine::recording {
namespace fs = std::filesystem;

namespace {

std::optional<std::pair<int64_t, uint32_t>> creation_time(const fs::path& p) {
  struct statx st {};
  if (statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &st) != 0) return std::nullopt;
  if (!(st.stx_mask & STATX_BTIME)) return std::nullopt;
  return std::make_pair(static_cast<int64_t>(st.stx_btime.tv_sec), st.stx_btime.tv_nsec);
}

std::optional<fs::path> resolved(const std::string& location) {
  if (unicode::is_blank(location)) return std::nullopt;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::path(location), ec), ec);
  if (ec) return std::nullopt;
  return p;
}

bool is_within(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty() && std::next(r) == root.end()) break;
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

}  // namespace

bool inside_save_folders(const RecordingSettings& settings, const fs::path& folder) {
  auto target = resolved(folder.string());
  if (!target) return false;
  for (const std::string& loc : {settings.save_location, settings.private_save_location, settings.local_recordings}) {
    if (loc.empty()) continue;
    auto root = resolved(loc);
    if (root && is_within(*root, *target)) return true;
  }
  return false;
}

std::vector<RecentRecording> list_recent_recordings(const RecordingSettings& settings,
                                                    const std::vector<std::string>& save_locations,
                                                    uint64_t limit) {
  std::vector<RecentRecording> out;
  const std::string* previous = nullptr;
  for (const std::string& location : save_locations) {
    if (unicode::is_blank(location)) continue;
    if (previous && *previous == location) continue;
    previous = &location;
    if (!inside_save_folders(settings, location)) continue;
    std::error_code ec;
    fs::directory_iterator it(fs::path(location), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code fe;
      if (!fs::is_regular_file(it->path() / "transcript.md", fe)) continue;
      out.push_back({paths::path_text(it->path()), paths::path_text(it->path().filename())});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const RecentRecording& a, const RecentRecording& b) {
    auto ta = creation_time(a.folder), tb = creation_time(b.folder);
    if (ta && tb && *ta != *tb) return *ta > *tb;
    if (ta.has_value() != tb.has_value()) return ta.has_value();
    return a.name > b.name;
  });
  if (out.size() > limit) out.resize(static_cast<size_t>(limit));
  return out;
}

OrderedJson recent_recordings_json(const std::vector<RecentRecording>& list) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& r : list) {
    OrderedJson e = OrderedJson::object();
    e["folder"] = r.folder;
    e["name"] = r.name;
    arr.push_back(std::move(e));
  }
  return arr;
}

}  // namespace parlavine::recording
