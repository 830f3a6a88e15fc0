// The commands the application core answers itself: settings, the running recording, cloud-sync detection,
// languages, the folder picker, shortcut-capture cancel and per-meeting record choices.
// Each returns the command's JSON answer (fields in declaration order) or its error text.
//
// Threads: all but pick_save_folder are synchronous commands and run on the main thread; pick_save_folder
// runs on a runtime worker and waits there for the dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/settings.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::commands {

// The stored settings record in its compact form.
Result<OrderedJson> get_settings(shell::Shell& shell);
// Saves the record read from the page (an empty learned_fixes keeps the stored fixes); answers null.
Result<OrderedJson> save_settings(shell::Shell& shell, Settings settings);
// The running recording's record, or null (also when the slot's lock is poisoned).
OrderedJson current_recording();

// Reads an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);
// "OneDrive", "Dropbox", "Google Drive", "iCloud", "Box" when `path` lies in a folder such a service
// synchronises (the OneDrive variables first, then the folder-name patterns); none otherwise.
std::optional<std::string> cloud_sync_service(std::string_view path, const EnvLookup& env = process_env);

// [{code, english_name, native_name}] for every row of the language table, in table order.
OrderedJson supported_languages();

// The chosen folder as text, or null when the dialog was cancelled.
OrderedJson pick_save_folder(const std::function<std::optional<std::string>()>& pick_folder);

// Drops a pending shortcut capture and the listener's pressed keys; answers null.
OrderedJson cancel_shortcut_recording();

// Adds `event_id` to the skipped meetings (record false, at the end, at most 500 kept) or removes it
// (record true), in meeting_prefs.json; answers null or the store's error text.
Result<OrderedJson> set_meeting_recording(shell::Shell& shell, const std::string& event_id, bool record);

}  // namespace parlavine::commands
