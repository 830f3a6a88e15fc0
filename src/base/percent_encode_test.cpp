#include "base/percent_encode.h"

#include <gtest/gtest.h>

namespace parlavine {

TEST(PercentEncode, OnlyUnreservedBytesStay) {
  EXPECT_EQ(percent_encode("gemini-2.0_x~Y9"), "gemini-2.0_x~Y9");
  EXPECT_EQ(percent_encode("../a/b:c?d#e"), "..%2Fa%2Fb%3Ac%3Fd%23e");
  EXPECT_EQ(percent_encode(std::string_view("\0\xff", 2)), "%00%FF");
}

}  // namespace parlavine
