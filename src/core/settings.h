// The settings record: the user's preferences, 23 keys, stored whole under the key "settings" of the store
// file settings.json. Nothing caches it: every user calls load_settings() and changes reach others only
// through persist_settings().
//
// Threads: the record is a plain value. load_settings()/persist_settings() run on any thread; the store
// serialises its own reads and writes, and persist_settings() runs one at a time in the process.
// Library: parlavine_core.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace parlavine {

namespace shell {
class Shell;
}

enum class PrivacyMode { local, local_llm, byo_api };
enum class ByokProvider { anthropic, openai, gemini, deepseek, mistral, qwen, glm, openai_compatible };

inline constexpr std::array<std::string_view, 3> kPrivacyModeNames = {"local", "local_llm", "byo_api"};
inline constexpr std::array<std::string_view, 8> kByokProviderNames = {
    "anthropic", "openai", "gemini", "deepseek", "mistral", "qwen", "glm", "openai_compatible"};

std::string_view privacy_mode_name(PrivacyMode mode);
std::string_view byok_provider_name(ByokProvider provider);

struct FixPair {
  std::string from;
  std::string to;
  bool operator==(const FixPair&) const = default;
};

// Keys in declaration order (the compact form's order and the order of the array form).
struct Settings {
  std::string save_location;  // default: Desktop/"YAVO Parlavine"
  std::string private_save_location;
  bool auto_save = true;
  PrivacyMode privacy_mode = PrivacyMode::local_llm;
  bool auto_detect = true;
  bool consent_notice = false;
  std::string meeting_language = "auto";
  ByokProvider byok_provider = ByokProvider::anthropic;
  std::string byok_model;
  std::string byok_base_url;
  std::string cloud_warning_shown_for;
  std::string ats_provider = "none";
  bool dictation_enabled = true;
  std::string dictation_shortcut = "Ctrl+Shift+Space";
  std::string dictation_polish = "basic";
  std::string dictation_language;
  std::string dictation_quality = "fast";
  std::string dictation_vocabulary;
  bool dictation_learn = true;
  std::vector<FixPair> learned_fixes;
  std::string dictation_engine = "local";
  ByokProvider dictation_byok_provider = ByokProvider::anthropic;
  std::string dictation_byok_model;

  bool operator==(const Settings&) const = default;
};

// The defaults; save_location is the Desktop folder joined with "YAVO Parlavine" ("./YAVO Parlavine" when
// no Desktop folder can be resolved). Reads the environment each call.
Settings default_settings();

// Reads a parsed JSON value (object by key, array by position) into a record; missing keys take the
// defaults. Fails with the first fault's text, e.g. "invalid type: integer `1`, expected a boolean".
Result<Settings> read_settings(const Json& value);
// Compact JSON text, keys in declaration order (the answer of get_settings).
std::string settings_compact_json(const Settings& settings);
// The stored form: a JSON object with the 23 keys (Json sorts them in byte order).
Json settings_stored_form(const Settings& settings);

// Reads the command argument `provider` (a name, or {"name": null}); fails with the reader's text.
Result<ByokProvider> read_provider_arg(const Json& value);
// The enumeration rule shared by both enumerations: index into `names`, or the fault's text.
Result<std::size_t> read_enum(const Json& value, std::span<const std::string_view> names);

// What the store asks of higher floors; the app installs the real ones at start-up, before any thread
// loads settings. An empty function counts as "no sign-in" and "nothing to do".
struct SettingsHooks {
  std::function<bool()> ats_connected;                 // an applicant-tracking sign-in is stored
  std::function<void(shell::Shell&)> after_save;       // the dictation set-up, after every save
};
void install_settings_hooks(SettingsHooks hooks);

// The record in settings.json (defaults when absent). When the stored record has no `ats_provider` key,
// the applicant-tracking sign-in decides (SettingsHooks::ats_connected): "zoho_recruit" when one is stored.
// Fails with the store's or the reader's text.
Result<Settings> load_settings(shell::Shell& shell);
// Saves the whole record (an empty learned_fixes keeps the stored list), creates the save folders, then
// runs SettingsHooks::after_save (the dictation set-up). Fails with the store's or the system's text; earlier steps are not undone.
Result<void> persist_settings(shell::Shell& shell, Settings settings);
// Loads, changes and saves the record as one step against every other save in the process, so a change
// made from a fresh load is never lost to a save in between. `change` returns false to save nothing.
Result<void> update_settings(shell::Shell& shell, const std::function<bool(Settings&)>& change);

}  // namespace parlavine
