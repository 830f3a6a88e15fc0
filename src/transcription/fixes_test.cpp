#include "transcription/fixes.h"

#include <gtest/gtest.h>

namespace parlavine::transcription {
namespace {

TEST(NormaliseWord, StripsNonAlphanumericEnds) {
  EXPECT_EQ(normalise_word("\xC2\xAB\xC3\x89mile\xC2\xBB"), "\xC3\xA9mile");
  EXPECT_EQ(normalise_word("--"), "");
  EXPECT_EQ(normalise_word("C3PO!"), "c3po");
  EXPECT_EQ(normalise_word("e-mail,"), "e-mail");
}

TEST(LearnedFixes, Cases) {
  const std::vector<FixPair> jon = {{"jon", "John"}};
  const std::vector<FixPair> ny = {{"new york", "New York"}};
  const std::vector<FixPair> ab_a = {{"a b", "X"}, {"a", "Y"}};
  const std::vector<FixPair> a_ab = {{"a", "Y"}, {"a b", "X"}};
  const std::vector<FixPair> bad = {{"hello , world", "x"}, {"", "y"}};
  const std::vector<FixPair> erase = {{"jon", ""}};
  struct Case {
    std::string text;
    const std::vector<FixPair>* fixes;
    std::string expected;
  } cases[] = {
      {"I met jon.", &jon, "I met John."},
      {"JON!", &jon, "John!"},
      {"(jon)", &jon, "John)"},
      {"  a   b  ", &jon, "a b"},
      {"   ", &jon, ""},
      {"in new york, today", &ny, "in New York, today"},
      {"new yorker", &ny, "new yorker"},
      {"a b c", &ab_a, "X c"},
      {"a b c", &a_ab, "Y b c"},
      {"hello , world", &bad, "hello , world"},
      {"say jon now", &erase, "say  now"},
      // Line feeds survive (dictated line breaks), each line collapsed on its own.
      {"Dear jon\n\nthanks  a lot", &jon, "Dear John\n\nthanks a lot"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_learned_fixes(c.text, *c.fixes), c.expected) << c.text;
  EXPECT_EQ(apply_learned_fixes("  a  \n b ", {}), "  a  \n b ");
}

}  // namespace
}  // namespace parlavine::transcription
