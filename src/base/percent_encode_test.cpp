#include "base/percent_encode.h"

#include <gtest/gtest.h>

#include <vector>

namespace parlavine {

TEST(PercentEncode, OnlyUnreservedBytesStay) {
  EXPECT_EQ(percent_encode("gemini-2.0_x~Y9"), "gemini-2.0_x~Y9");
  EXPECT_EQ(percent_encode("../a/b:c?d#e"), "..%2Fa%2Fb%3Ac%3Fd%23e");
  EXPECT_EQ(percent_encode(std::string_view("\0\xff", 2)), "%00%FF");
}

}  // namespace parlavine

namespace parlavine {

TEST(PercentDecode, OnlyWholeEscapesDecode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%41", "A"},           {"%4", "%4"},        {"a%4", "a%4"},   {"%zz", "%zz"},
      {"%%41", "%A"},         {"a+b", "a+b"},      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"}, {"%+A", "%+A"},     {"Denied%20by%20user", "Denied by user"},
      {"%", "%"},             {"", ""},            {"%e9t%C3%A9", "\xEF\xBF\xBDt\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace parlavine
