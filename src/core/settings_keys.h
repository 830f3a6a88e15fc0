// The settings record's keys in declaration order, shared by the reader and the writers (internal).
#pragma once

#include <array>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/settings.h"

namespace parlavine::settings_keys {

using Field = std::variant<std::string Settings::*, bool Settings::*, PrivacyMode Settings::*,
                           ByokProvider Settings::*, std::vector<FixPair> Settings::*>;

struct Key {
  std::string_view name;
  Field field;
};

inline const std::array<Key, 23> kKeys = {{
    {"save_location", &Settings::save_location},
    {"private_save_location", &Settings::private_save_location},
    {"auto_save", &Settings::auto_save},
    {"privacy_mode", &Settings::privacy_mode},
    {"auto_detect", &Settings::auto_detect},
    {"consent_notice", &Settings::consent_notice},
    {"meeting_language", &Settings::meeting_language},
    {"byok_provider", &Settings::byok_provider},
    {"byok_model", &Settings::byok_model},
    {"byok_base_url", &Settings::byok_base_url},
    {"cloud_warning_shown_for", &Settings::cloud_warning_shown_for},
    {"ats_provider", &Settings::ats_provider},
    {"dictation_enabled", &Settings::dictation_enabled},
    {"dictation_shortcut", &Settings::dictation_shortcut},
    {"dictation_polish", &Settings::dictation_polish},
    {"dictation_language", &Settings::dictation_language},
    {"dictation_quality", &Settings::dictation_quality},
    {"dictation_vocabulary", &Settings::dictation_vocabulary},
    {"dictation_learn", &Settings::dictation_learn},
    {"learned_fixes", &Settings::learned_fixes},
    {"dictation_engine", &Settings::dictation_engine},
    {"dictation_byok_provider", &Settings::dictation_byok_provider},
    {"dictation_byok_model", &Settings::dictation_byok_model},
}};

Json write_field(const Settings& s, const Field& field);
// Reads `value` into the field; the fault's text on failure.
Result<void> read_field(const Json& value, Settings& s, const Field& field);
// The learned-fixes rule alone (used to recover a stored list from a record that fails elsewhere).
Result<std::vector<FixPair>> read_fixes(const Json& value);

}  // namespace parlavine::settings_keys
