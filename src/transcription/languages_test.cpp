#include "transcription/languages.h"

#include <gtest/gtest.h>

namespace parlavine {

TEST(Languages, TableAndChoiceByCode) {
  ASSERT_EQ(kLanguages.size(), 2u);
  EXPECT_EQ(kLanguages[0].code, "en");
  EXPECT_EQ(kLanguages[1].native_name, "Fran\xC3\xA7" "ais");
  EXPECT_EQ(kLanguages[1].action_items, "Actions \xC3\xA0 mener");
  EXPECT_EQ(kLanguages[0].candidate_keywords.size(), 5u);
  ASSERT_EQ(kLanguages[1].candidate_keywords.size(), 6u);
  EXPECT_EQ(kLanguages[1].candidate_keywords[5], "offre d'emploi");
  EXPECT_EQ(language_by_code("fr"), &kLanguages[1]);
  EXPECT_EQ(language_by_code("en"), &kLanguages[0]);
  for (const char* code : {"Fr", " fr", "auto", "", "EN", "en-US", "de"}) EXPECT_EQ(language_by_code(code), nullptr) << code;
}

}  // namespace parlavine
