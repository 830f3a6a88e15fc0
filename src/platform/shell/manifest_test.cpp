#include "platform/shell/manifest.h"

#include <gtest/gtest.h>

namespace parlavine::shell {
namespace {

Manifest sample() {
  Manifest m;
  Capability c;
  c.windows = {"main", "toast", "dictation"};
  c.permissions = {"window:close", "opener:open-url", "process:restart"};
  c.opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  m.capabilities.push_back(c);
  return m;
}

TEST(Permissions, PerWindowLabel) {
  Manifest m = sample();
  EXPECT_TRUE(page_call_allowed(m, "toast", "window:close"));
  EXPECT_TRUE(page_call_allowed(m, "main", "process:restart"));
  EXPECT_FALSE(page_call_allowed(m, "main", "window:hide"));
  EXPECT_FALSE(page_call_allowed(m, "main", "app:exit"));
  EXPECT_FALSE(page_call_allowed(m, "other", "window:close"));
  EXPECT_FALSE(page_call_allowed(m, "Main", "window:close"));
}

TEST(Permissions, OpenerScope) {
  Manifest m = sample();
  struct Case {
    const char* url;
    bool allowed;
  };
  for (Case c : {Case{"https://example.com/a?b", true}, Case{"http://x", true}, Case{"mailto:a@b.c", true},
                 Case{"tel:+331234", true}, Case{"ftp://host/file", false}, Case{"file:///etc/passwd", false},
                 Case{"javascript:alert(1)", false}, Case{"HTTPS://example.com", false}, Case{"https:/x", false},
                 Case{"", false}})
    EXPECT_EQ(opener_url_allowed(m, "main", c.url), c.allowed) << c.url;
  EXPECT_FALSE(opener_url_allowed(m, "other", "https://example.com"));
}

TEST(Permissions, PatternGlob) {
  EXPECT_TRUE(url_pattern_matches("a*c", "abbbc"));
  EXPECT_TRUE(url_pattern_matches("a*", "a"));
  EXPECT_FALSE(url_pattern_matches("a*c", "abcd"));
  EXPECT_TRUE(url_pattern_matches("*", ""));
  EXPECT_FALSE(url_pattern_matches("abc", "ab"));
}

}  // namespace
}  // namespace parlavine::shell
