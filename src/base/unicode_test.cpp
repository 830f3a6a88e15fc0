#include "base/unicode.h"

#include <gtest/gtest.h>

namespace parlavine::unicode {

TEST(Unicode, DecodeReplacesInvalidBytes) {
  EXPECT_EQ(decode_utf8("a\xC3\xA9"), U"a\u00E9");
  EXPECT_EQ(decode_utf8("a\xFF" "b"), U"a\uFFFDb");
  EXPECT_EQ(sanitize_utf8("x\xE2\x82"), "x\xEF\xBF\xBD");
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_EQ(encode_utf8(U"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(to_utf16("a\U0001F600").size(), 3u);
  EXPECT_EQ(from_utf16(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Unicode, CodePointCountingAndSlicing) {
  std::string s = "Fran\u00E7ais \U0001F600!";
  EXPECT_EQ(count_code_points(s), 11u);
  EXPECT_EQ(slice_code_points(s, 4, 5), "\u00E7");
  EXPECT_EQ(slice_code_points(s, 9, 100), "\U0001F600!");
  EXPECT_EQ(byte_offset_of(s, 5), 6u);
  EXPECT_EQ(slice_code_points(s, 3, 2), "");
}

TEST(Unicode, WhiteSpaceAndWords) {
  // NBSP, ideographic space and next line are White_Space; zero width space is not.
  EXPECT_TRUE(is_white_space(0xA0));
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_TRUE(is_white_space(0x85));
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_EQ(trim("\u00A0 hi there\u3000\n"), "hi there");
  EXPECT_TRUE(is_blank(" \t\u2003"));
  EXPECT_FALSE(is_blank(" x "));
  auto w = split_whitespace("  one\u00A0two\tthree  ");
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], "one");
  EXPECT_EQ(w[2], "three");
}

TEST(Unicode, PropertiesAndCaseMapping) {
  EXPECT_TRUE(is_alphabetic(U'\u00E9'));
  EXPECT_TRUE(is_numeric(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(is_numeric(U'\u00BD'));  // one half (No)
  EXPECT_FALSE(is_alphabetic(U'-'));
  EXPECT_TRUE(is_uppercase(U'\u00C9'));
  EXPECT_TRUE(is_lowercase(U'\u00DF'));
  EXPECT_EQ(to_upper("stra\u00DFe"), "STRASSE");
  EXPECT_EQ(to_lower("\u00C9T\u00C9"), "\u00E9t\u00E9");
  EXPECT_EQ(to_lower("I"), "i");  // root locale, not Turkish
  EXPECT_TRUE(is_grapheme_extend(0x301));
  EXPECT_FALSE(is_printable(0x7F));
  EXPECT_FALSE(is_printable(0xA0));
  EXPECT_TRUE(is_printable(U'\u00E9'));
}

}  // namespace parlavine::unicode
