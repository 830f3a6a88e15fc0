#include "recording/track_notice.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cmath>

namespace parlavine::recording {

nlohmann::ordered_json track_notice_payload(const TrackNotice& notice) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["thread"] = notice.thread_name;
  j["track"] = notice.track;
  j["text"] = notice.text;
  j["missed_seconds"] = notice.missed_seconds ? nlohmann::ordered_json(*notice.missed_seconds) : nullptr;
  return j;
}

std::string missed_duration_text(double seconds) {
  auto total = static_cast<uint64_t>(std::llround(std::max(seconds, 1.0)));
  uint64_t h = total / 3600, m = total % 3600 / 60, s = total % 60;
  if (h > 0) return std::to_string(h) + " h " + std::to_string(m) + " min";
  if (m > 0) return std::to_string(m) + " min " + std::to_string(s) + " s";
  return std::to_string(s) + " s";
}

std::string missed_summary_text(const std::string& thread_name, double seconds) {
  return std::string(thread_name == "mic-capture" ? "Microphone" : "Call audio") + ": " +
         missed_duration_text(seconds) + " not recorded";
}

std::string write_failure_text(int error_number, const std::string& text) {
  if (error_number == ENOSPC || error_number == EDQUOT) return kDiskFull;
  return kCantWritePrefix + text;
}

std::optional<uint64_t> free_bytes(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace parlavine::recording
