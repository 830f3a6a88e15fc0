#include "base/settable.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace parlavine {
namespace {

int g_fallback = 1;
int fallback() { return g_fallback; }

TEST(Settable, ReadsTheFallbackAfreshUntilSet) {
  Settable<int> value(fallback);
  EXPECT_EQ(value.get(), 1);
  g_fallback = 2;
  EXPECT_EQ(value.get(), 2);
  value.set(7);
  g_fallback = 3;
  EXPECT_EQ(value.get(), 7);
}

TEST(OverrideFromEnv, OnlyASetNonEmptyVariableReplacesTheField) {
  struct Case {
    const char* value;  // nullptr: unset
    std::string expected;
  };
  for (const Case& c : {Case{nullptr, "default"}, Case{"", "default"}, Case{"http://127.0.0.1:1", "http://127.0.0.1:1"}}) {
    if (c.value) ::setenv("PARLAVINE_SETTABLE_TEST", c.value, 1);
    else ::unsetenv("PARLAVINE_SETTABLE_TEST");
    std::string field = "default";
    override_from_env("PARLAVINE_SETTABLE_TEST", field);
    EXPECT_EQ(field, c.expected) << (c.value ? c.value : "<unset>");
  }
  ::unsetenv("PARLAVINE_SETTABLE_TEST");
}

}  // namespace
}  // namespace parlavine
