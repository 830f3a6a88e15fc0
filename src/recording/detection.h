// Meeting applications on this computer: which run (and which process stands for each), whether Teams or
// WhatsApp holds the microphone, and what their window is titled.
//
// One matching rule serves the process list and the microphone probe: the process name (the file name of
// /proc/<pid>/exe, else comm), lower-cased, equals one of the application's prefixes or starts with it
// followed by a character that is not a letter or digit. Windows and Linux program names alike:
// "ms-teams.exe", "teams", "teams-for-linux"; "WhatsApp.Root.exe", "whatsapp-for-linux", "zapzap";
// "Signal.exe", "signal-desktop".
//
// Threads: stateless; every call takes a fresh snapshot; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "recording/env.h"

namespace parlavine::recording {

struct MeetingAppPattern {
  std::array<std::string_view, 2> prefixes;  // an empty entry is unused
  std::string_view app_name;
};

// Table order: Teams, WhatsApp, Signal.
inline constexpr std::array<MeetingAppPattern, 3> MEETING_APP_PATTERNS = {{
    {{"ms-teams", "teams"}, "Teams"},
    {{"whatsapp", "zapzap"}, "WhatsApp"},
    {{"signal", ""}, "Signal"},
}};

// The matching rule above; `app_name` is "Teams", "WhatsApp" or "Signal" (anything else never matches).
bool process_matches_app(std::string_view process_name, std::string_view app_name);

struct MeetingApp {
  uint32_t pid = 0;
  std::string app_name;
};

// At most one entry per table row, in table order; each the root of its process tree (the first matching
// process whose parent does not match too). Never fails.
std::vector<MeetingApp> find_meeting_apps(const RecordingEnv& env);
std::optional<MeetingApp> find_meeting_app(const RecordingEnv& env, std::string_view app_name);

// True when a process of `app_name` ("Teams" or "WhatsApp"; others are always false) records from a
// microphone with a stream that is not corked; the process is looked up in /proc, not taken from what
// the client declares. An error when the audio server cannot be asked; callers read it as false.
Result<bool> app_uses_microphone(const RecordingEnv& env, std::string_view app_name);

// Title of the first visible window of `pid` whose title is not blank, as read; none otherwise (also
// when the display cannot be opened).
std::optional<std::string> window_title_of(const RecordingEnv& env, uint32_t pid);

// False for titles that, trimmed and lower-cased, equal or start with "<word> |" for one of "calendar",
// "chat", "activity", "teams", "microsoft teams"; true otherwise.
bool is_meeting_window_title(std::string_view title);

// Trimmed, and a trailing " (note)" removed: "Jane Doe (Guest)" -> "Jane Doe".
std::string trim_title_suffix(std::string_view text);

}  // namespace parlavine::recording
