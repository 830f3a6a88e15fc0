#include "base/url_token.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <vector>

namespace parlavine {

TEST(UrlToken, Base64UrlOfRfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64url_encode(in), out) << in;
}

TEST(UrlToken, LengthsAndAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string verifier = random_url_token(32);
    const std::string state = random_url_token(16);
    ASSERT_EQ(verifier.size(), 43u);
    ASSERT_EQ(state.size(), 22u);
    for (char c : verifier + state) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    seen.insert(verifier);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace parlavine
