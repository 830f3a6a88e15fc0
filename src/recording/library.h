// The user's finished recordings: the list of recent recordings and clips of a recording's mixed audio.
// Folders named by the pages are read only inside the save folders of the settings.
//
// Threads: synchronous commands on the main thread; short file-system work, no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "recording/env.h"

namespace parlavine::recording {

inline constexpr const char* kNoAudioFile = "This recording has no audio file";
inline constexpr const char* kPastTheEnd = "That moment is past the end of the recording";

// True when `folder` lies inside (or is) save_location or private_save_location, compared after
// resolving links and "..".
bool inside_save_folders(const RecordingSettings& settings, const std::filesystem::path& folder);

struct RecentRecording {
  std::string folder;
  std::string name;
};

// Sub-folders of the locations that hold a transcript.md file, newest first (creation time; unknown
// last; then the greater name), at most `limit`. Blank locations and a location repeating the one before
// are skipped; so is every location that is not one of the settings' save folders.
std::vector<RecentRecording> list_recent_recordings(const RecordingSettings& settings,
                                                    const std::vector<std::string>& save_locations, uint64_t limit);
OrderedJson recent_recordings_json(const std::vector<RecentRecording>& list);

// "data:audio/wav;base64,..." of recording.wav of `folder` from start_secs (at least 0) for 1 to 15
// seconds, or kNoAudioFile / kPastTheEnd / a read error text.
Result<std::string> cut_audio_clip(const std::filesystem::path& folder, double start_secs, double end_secs);

}  // namespace parlavine::recording
