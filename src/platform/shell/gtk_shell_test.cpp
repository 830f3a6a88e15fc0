// Parts of the GTK back end that need no display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/shell/app_shell.h"
#include "platform/shell/gtk_services.h"
#include "platform/shell/page_api.h"
#include "platform/shell/renderer.h"
#include "platform/shell/system_face.h"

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

TEST(SystemFace, FamilyNamesBecomeCssStrings) {
  struct Case {
    const char* family;
    const char* css;
  };
  for (Case c : {Case{"Noto Sans", R"("Noto Sans")"}, Case{"Cantarell", R"("Cantarell")"},
                 Case{"Say \"hi\"", R"("Say \"hi\"")"}, Case{"back\\slash", R"("back\\slash")"},
                 Case{"a\nb}\x7f", R"("a\a b}\7f ")"}, Case{"Noto Sans CJK 日本語", R"("Noto Sans CJK 日本語")"},
                 Case{"", R"("")"}}) {
    EXPECT_EQ(css_string(c.family), c.css) << c.family;
  }
  EXPECT_EQ(system_face_style("x\"}body{color:red"), R"(:root { --system-face: "x\"}body{color:red"; })");
  EXPECT_EQ(system_face_style(std::nullopt), "");
}

TEST(Compositing, EnvironmentSpeaksFirst) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<Compositing> want;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, Compositing::library_default},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, Compositing::library_default},
      {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, Compositing::off},
      {{{"LIBGL_ALWAYS_SOFTWARE", "true"}}, Compositing::off},
      {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, std::nullopt},
      {{{"LIBGL_ALWAYS_SOFTWARE", "false"}}, std::nullopt},
      {{{"GALLIUM_DRIVER", "llvmpipe"}}, Compositing::off},
      {{{"GALLIUM_DRIVER", "softpipe"}}, Compositing::off},
      {{{"GALLIUM_DRIVER", "iris"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = compositing_from_env([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    std::string where;
    for (const auto& [k, v] : c.env) where += k + "=" + v + " ";
    EXPECT_EQ(got, c.want) << where;
  }
}

TEST(Compositing, SoftwareRendererNames) {
  for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer", "Mesa swrast"})
    EXPECT_TRUE(software_renderer(name)) << name;
  for (const char* name : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.7)",
                           "NVIDIA GeForce RTX 3060/PCIe/SSE2", ""})
    EXPECT_FALSE(software_renderer(name)) << name;
}

// The test display (Xvfb) offers no direct rendering: its GL is Mesa's software renderer, GPU or not.
TEST(Compositing, TestDisplayRendersInSoftware) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  std::optional<std::string> renderer = query_gl_renderer();
  ASSERT_TRUE(renderer.has_value());
  EXPECT_TRUE(software_renderer(*renderer)) << *renderer;
  EXPECT_EQ(query_gl_renderer(), renderer) << "a second probe after the first was dropped";
  EXPECT_NE(compositing_from_devices(), Compositing::library_default);
}

}  // namespace
}  // namespace parlavine::shell
