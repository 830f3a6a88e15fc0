#include "app/commands.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/unicode.h"
#include "calendar/calendar.h"
#include "dictation/listener.h"
#include "platform/shell/shell.h"
#include "platform/store/store.h"
#include "recording/recording_state.h"
#include "transcription/languages.h"

namespace parlavine::commands {

Result<OrderedJson> get_settings(shell::Shell& shell) {
  PV_TRY(Settings settings, load_settings(shell));
  return OrderedJson::parse(settings_compact_json(settings));
}

Result<OrderedJson> save_settings(shell::Shell& shell, Settings settings) {
  PV_TRY_VOID(persist_settings(shell, std::move(settings)));
  return OrderedJson(nullptr);
}

OrderedJson current_recording() {
  auto info = recording::current_recording_info(recording::recording_state());
  if (!info) return nullptr;
  return recording::recording_info_to_json(*info);
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

namespace {

struct CloudPattern {
  std::string_view piece;  // in a lower-cased path whose separators are backslashes
  std::string_view service;
};

// Rows 1-7 are the Windows folder names; the rest are the folders and mounts of the Linux clients:
// GNOME Online Accounts (gvfs "google-drive:host=..."), google-drive-ocamlfuse and rclone ("GoogleDrive",
// "google-drive"). OneDrive clients (onedrive, OneDriver, Insync) and Dropbox use the same folder names as on
// Windows and match rows 1-2.
constexpr std::array<CloudPattern, 9> kCloudSyncPatterns = {{
    {"\\onedrive", "OneDrive"},
    {"\\dropbox", "Dropbox"},
    {"\\google drive", "Google Drive"},
    {"\\my drive", "Google Drive"},
    {"\\icloud drive", "iCloud"},
    {"\\iclouddrive", "iCloud"},
    {"\\box\\", "Box"},
    {"\\google-drive", "Google Drive"},
    {"\\googledrive", "Google Drive"},
}};

constexpr std::array<const char*, 3> kOneDriveVariables = {"OneDriveCommercial", "OneDriveConsumer", "OneDrive"};

}  // namespace

std::optional<std::string> cloud_sync_service(std::string_view path, const EnvLookup& env) {
  std::string normalised = unicode::to_lower(path);
  std::replace(normalised.begin(), normalised.end(), '/', '\\');
  for (const char* name : kOneDriveVariables) {
    std::optional<std::string> value = env(name);
    if (!value || value->empty() || !unicode::is_valid_utf8(*value)) continue;
    std::string folder = unicode::to_lower(*value);
    if (normalised.starts_with(folder)) return std::string("OneDrive");
  }
  for (const CloudPattern& row : kCloudSyncPatterns)
    if (normalised.find(row.piece) != std::string::npos) return std::string(row.service);
  return std::nullopt;
}

OrderedJson supported_languages() {
  OrderedJson rows = OrderedJson::array();
  for (const LanguageRow& row : kLanguages) {
    OrderedJson item = OrderedJson::object();
    item["code"] = row.code;
    item["english_name"] = row.english_name;
    item["native_name"] = row.native_name;
    rows.push_back(std::move(item));
  }
  return rows;
}

OrderedJson pick_save_folder(const std::function<std::optional<std::string>()>& pick_folder) {
  std::optional<std::string> folder = pick_folder ? pick_folder() : std::nullopt;
  if (!folder) return nullptr;
  return *folder;
}

OrderedJson cancel_shortcut_recording() {
  dictation::cancel_shortcut_recording();
  return nullptr;
}

Result<OrderedJson> set_meeting_recording(shell::Shell& shell, const std::string& event_id, bool record) {
  std::vector<std::string> ids = calendar::load_skipped_event_ids_for_update(shell);
  ids.erase(std::remove(ids.begin(), ids.end(), event_id), ids.end());
  if (!record) ids.push_back(event_id);
  if (ids.size() > calendar::kMaxSkippedEventIds)
    ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(calendar::kMaxSkippedEventIds));
  PV_TRY(auto prefs, store::open_store(shell, calendar::kMeetingPrefsFile));
  prefs->set(calendar::kSkippedEventIdsKey, Json(ids));
  PV_TRY_VOID(prefs->save());
  return OrderedJson(nullptr);
}

}  // namespace parlavine::commands
