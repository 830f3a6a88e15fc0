#include "transcription/spoken.h"

#include <gtest/gtest.h>

namespace parlavine::transcription {
namespace {

TEST(SpokenPunctuation, Cases) {
  struct Case {
    std::string text;
    bool line_breaks;
    std::string expected;
  } cases[] = {
      {"", false, ""},
      {"   ", false, ""},
      {"  a   b ", false, "a b"},
      {"and slash or", false, "and/or"},
      {"Input forward slash output", false, "Input/Output"},
      {"a slash B", false, "a/B"},
      {"hello, slash world", false, "hello/world"},
      {"x; , slash y", false, "x; /y"},
      {"slash home", false, "/home"},
      {"file underscore name dot txt", false, "file_name dot txt"},
      {"tiret bas", false, "_"},
      {"dir Back Slash. file", false, "dir\\file"},
      {"salt ampersand pepper", false, "salt & pepper"},
      {"salt ampersand, pepper", false, "salt & pepper"},
      {"salt ampersand! pepper", false, "salt &! pepper"},
      {"Dear team new paragraph thanks a lot", true, "Dear team\n\nThanks a lot"},
      {"first line new line. second", true, "first line\nSecond"},
      {"new line", false, "new line"},
      {"a newline b", true, "a\nB"},
      {"a New-Line b", true, "a New-Line b"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_spoken_punctuation(c.text, c.line_breaks), c.expected) << c.text;
}

}  // namespace
}  // namespace parlavine::transcription
