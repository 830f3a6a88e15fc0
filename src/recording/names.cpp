#include "recording/names.h"

#include <cstdio>

#include "base/paths.h"
#include "base/unicode.h"

namespace parlavine::recording {
namespace fs = std::filesystem;

std::string recording_folder_name(const RecordingInfo& info) {
  std::string raw = info.started;
  if (info.captured_app) {
    raw += " - " + *info.captured_app;
    raw += info.meeting_subject ? " - " + *info.meeting_subject : std::string(" call");
  }
  std::u32string cps = unicode::decode_utf8(raw);
  for (char32_t& c : cps) {
    bool forbidden = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '<' || c == '>' || c == ':' || c == '"' ||
                     c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
    if (forbidden) c = ' ';
  }
  std::string cleaned = unicode::encode_utf8(cps);
  std::string joined;
  for (std::string_view w : unicode::split_whitespace(cleaned)) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  std::string cut = unicode::slice_code_points(joined, 0, 120);
  std::string name(unicode::trim(cut));
  if (name.empty() || name == "." || name == "..") name = "Recording";
  return name;
}

fs::path unique_path(const fs::path& base, const std::string& name, const std::optional<fs::path>& allowed) {
  fs::path candidate = base / name;
  for (unsigned n = 2;; ++n) {
    std::error_code ec;
    bool exists = fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && !ec;
    if (!exists || (allowed && candidate.lexically_normal() == allowed->lexically_normal())) return candidate;
    candidate = base / (name + " (" + std::to_string(n) + ")");
  }
}

std::string rebase_path(const fs::path& old_folder, const fs::path& new_folder, const std::string& path) {
  fs::path p(path);
  auto o = old_folder.begin();
  auto q = p.begin();
  for (; o != old_folder.end(); ++o, ++q) {
    if (o->empty() && std::next(o) == old_folder.end()) break;  // trailing separator
    if (q == p.end() || *o != *q) return path;
  }
  fs::path out = new_folder;
  for (; q != p.end(); ++q) out /= *q;
  return paths::path_text(out);
}

std::string started_text(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d.%02d %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, hour12,
                tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

}  // namespace parlavine::recording
