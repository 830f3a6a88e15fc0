#include "transcription/languages.h"

namespace parlavine {
namespace {

constexpr std::string_view kEnglishKeywords[] = {"candidate", "interview", "job posting", "applicant", "hiring"};
constexpr std::string_view kFrenchKeywords[] = {"candidat",   "entretien", "candidature",
                                                "recrutement", "embauche", "offre d'emploi"};

}  // namespace

const std::array<LanguageRow, 2> kLanguages = {{
    {"en", "English", "English", "Key Points", "Decisions", "Action Items", "None noted.", kEnglishKeywords},
    {"fr", "French", "Fran\u00E7ais", "Points cl\u00E9s", "D\u00E9cisions", "Actions \u00E0 mener",
     "Rien \u00E0 signaler.", kFrenchKeywords},
}};

const LanguageRow* language_by_code(std::string_view code) {
  for (const LanguageRow& row : kLanguages) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace parlavine
