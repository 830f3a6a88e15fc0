// Services of the GTK back end that need no window: the opener, restart, and the folder picker dialog.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "base/result.h"

namespace parlavine::shell {

// Whether the opener hands `url` to the system: http, https, mailto and tel only.
bool opener_scheme_allowed(std::string_view url);
// Any thread. The GIO default handler for the address, or the refusal / GIO error text.
Result<void> open_url_with_system(std::string_view url);
// Any thread. Opens the folder (or a file's folder) in the default file manager.
Result<void> reveal_in_file_manager(const std::filesystem::path& path);

// Releases the application's bus name (so the new process can own it) and execs `program` (the running
// one by default) with `argv`. Returns only on failure, with the os error text.
Result<void> exec_self(GDBusConnection* bus, const std::string& bus_name, const std::vector<std::string>& argv,
                       const std::string& program = "/proc/self/exe");

// Main thread. Shows the native folder picker (no title, no starting folder, no parent); `done` gets the
// chosen folder or nullopt when the dialog was cancelled or closed.
void show_folder_picker(std::function<void(std::optional<std::string>)> done);

}  // namespace parlavine::shell
