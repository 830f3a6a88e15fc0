// The two languages the program handles: engine code, names, summary headings and interview keywords.
// Row 0 (English) is the default wherever a language is missing.
// Threads: constant data, any thread. Library: parlavine_languages.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace parlavine {

struct LanguageRow {
  std::string_view code;          // "en", "fr": the speech engine's code and `meeting_language`
  std::string_view english_name;  // "English", "French"
  std::string_view native_name;   // "English", "Français"
  std::string_view key_points;
  std::string_view decisions;
  std::string_view action_items;
  std::string_view none_noted;
  std::span<const std::string_view> candidate_keywords;  // lower case
};

// LANGUAGES, in order: English, French.
extern const std::array<LanguageRow, 2> kLanguages;

// The row whose code is exactly `code` (byte comparison: "fr" yes; "Fr", " fr", "auto", "" no).
const LanguageRow* language_by_code(std::string_view code);

}  // namespace parlavine
