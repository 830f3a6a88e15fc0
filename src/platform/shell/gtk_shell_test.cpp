// Parts of the GTK back end that need no display.
#include <gtest/gtest.h>

#include "platform/shell/app_shell.h"
#include "platform/shell/gtk_services.h"
#include "platform/shell/page_api.h"

namespace parlavine::shell {
namespace {

TEST(Opener, OnlyWebMailAndTelephone) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (Case c : {Case{"https://example.com", true}, Case{"http://example.com/a b", true},
                 Case{"HTTPS://EXAMPLE.COM", true}, Case{"mailto:someone@example.com", true},
                 Case{"tel:+33123456789", true}, Case{"file:///etc/passwd", false}, Case{"ftp://example.com", false},
                 Case{"javascript:alert(1)", false}, Case{"https:", false}, Case{"https://", false},
                 Case{"mailto:", false}, Case{"/home/user", false}, Case{"", false},
                 Case{"smb://host/share", false}}) {
    EXPECT_EQ(opener_scheme_allowed(c.url), c.allowed) << c.url;
  }
  auto refused = open_url_with_system("file:///etc/passwd");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "Only web, e-mail and telephone addresses can be opened");
}

TEST(ShellArgs, AutomationOnlyWithItsFlag) {
  char a0[] = "parlavine", a1[] = "--automation", a2[] = "--other";
  char* with[] = {a0, a2, a1, nullptr};
  char* without[] = {a0, a2, nullptr};
  EXPECT_TRUE(parse_shell_args(3, with).automation);
  EXPECT_FALSE(parse_shell_args(2, without).automation);
  EXPECT_FALSE(parse_shell_args(1, without).automation);
}

TEST(PageApi, LabelAndEventTextsAreQuoted) {
  std::string script = page_api_script("ma\"in</script>");
  EXPECT_NE(script.find(R"(label: "ma\"in</script>")"), std::string::npos);
  EXPECT_EQ(script.find("LABEL"), std::string::npos);
  EXPECT_EQ(event_script("a\"b", "{\"x\":1}"), R"(window.__parlavineEvent && window.__parlavineEvent("a\"b",{"x":1});)");
  EXPECT_EQ(command_not_found_text("Get_settings"), "command Get_settings not found");
}

}  // namespace
}  // namespace parlavine::shell
