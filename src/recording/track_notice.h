// What the page is told about a track while recording and at the stop (event `recording-track-notice`):
// a device or the sound system lost and back, the disk full, and at the stop how long each track missed.
//
// Threads: plain functions and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace parlavine::recording {

inline constexpr const char* kMicrophoneGone = "The microphone was disconnected; recording goes on when one is back";
inline constexpr const char* kCallOutputGone =
    "The call's sound can't be recorded: the output device was disconnected; recording goes on when one is back";
inline constexpr const char* kSoundSystemGone = "The sound system stopped; recording goes on when it is back";
inline constexpr const char* kMicrophoneBack = "The microphone is back; recording goes on";
inline constexpr const char* kCallOutputBack = "The call's sound is back; recording goes on";
inline constexpr const char* kDiskFull = "Can't write the recording: the disk is full";
inline constexpr const char* kCantWritePrefix = "Can't write the recording: ";

// Below this much free space on the tracks' disk a recording ends by itself, and none starts.
inline constexpr uint64_t kMinFreeBytes = 50ull * 1000 * 1000;
// The stop names a track's missing time from this much on.
inline constexpr double kReportedMissedSeconds = 1.0;

struct TrackNotice {
  std::string thread_name;  // "mic-capture" or "system-capture"
  std::string track;        // path of its track file
  std::string text;
  std::optional<double> missed_seconds;  // set in the stop's summary
};

// {"thread", "track", "text", "missed_seconds" (number or null)}.
nlohmann::ordered_json track_notice_payload(const TrackNotice& notice);

// "3 s", "1 min 5 s", "2 h 0 min" (whole seconds, at least "1 s").
std::string missed_duration_text(double seconds);
// "Microphone: 3 s not recorded" / "Call audio: 3 s not recorded".
std::string missed_summary_text(const std::string& thread_name, double seconds);

// The notice for a failed write: kDiskFull when the disk is full, else "Can't write the recording: <text>".
std::string write_failure_text(int error_number, const std::string& text);

// Free bytes for an unprivileged writer on the file system of `path`; none when it can't be asked.
std::optional<uint64_t> free_bytes(const std::string& path);

}  // namespace parlavine::recording
