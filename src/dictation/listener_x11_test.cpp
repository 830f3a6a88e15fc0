// The keyboard listener on the real X11 hook of the test display (scripts/test-env.sh): a GTK entry in
// another process has the focus and xdotool types as the user. The session's handler is a counter here.
// gtest first: Xlib's macros (None, Bool) break its headers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/testing/temp_files.h"
#include "base/testing/wait.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "dictation/dictation.h"
#include "dictation/env.h"
#include "dictation/listener.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/testing/key_target.h"
#include "platform/keyring/fake_keyring.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"

namespace parlavine::dictation {
namespace {

using keyboard::testing::KeyTarget;
using keyboard::testing::xdotool;
using namespace std::chrono_literals;

using testing::wait_until;

// One hook, one listener and one shell for the whole process, as in the program.
struct Program {
  testing::TempDir dir{"listener-x11"};
  shell::FakeShell shell{dir.path};
  std::unique_ptr<keyboard::KeyboardHook> hook = keyboard::make_x11_keyboard_hook();
  std::mutex mu;
  int presses = 0, releases = 0;

  Program() {
    DictationEnv env;
    env.keyboard = hook.get();
    install_dictation_env(std::move(env));
    set_shortcut_handler([this](shell::Shell&, bool released) {
      std::lock_guard<std::mutex> l(mu);
      ++(released ? releases : presses);
    });
  }
  std::pair<int, int> counts() {
    std::lock_guard<std::mutex> l(mu);
    return {presses, releases};
  }
};

Program& program() {
  static Program* p = new Program;  // lives as long as the listener's threads
  return *p;
}

class ListenerX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(target_.ok());
    before_ = program().counts();
  }
  bool counts_reach(int presses, int releases) {
    return wait_until([&] {
      auto [p, r] = program().counts();
      return p - before_.first >= presses && r - before_.second >= releases;
    });
  }
  std::pair<int, int> counted() {
    auto [p, r] = program().counts();
    return {p - before_.first, r - before_.second};
  }
  std::vector<std::string> target_keys() {
    std::this_thread::sleep_for(200ms);  // keys still on their way to the target
    (void)target_.text();                // a round trip through its main loop
    return target_.keys();
  }
  bool target_saw(const std::string& key) {
    auto keys = target_keys();
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return k.find(key) != std::string::npos; });
  }

  testing::TempDir dir_{"listener-x11-target"};
  KeyTarget target_{dir_.path};
  std::pair<int, int> before_;
};

TEST_F(ListenerX11, TheDefaultShortcutStartsAndEndsAndTheTargetNeverGetsSpace) {
  ASSERT_TRUE(register_shortcut(program().shell, "Ctrl+Shift+Space").ok());
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "shift", "space"}));
  ASSERT_TRUE(counts_reach(1, 0));
  std::this_thread::sleep_for(1500ms);  // well past the display's auto-repeat delay
  EXPECT_EQ(counted(), std::make_pair(1, 0)) << "a key repeat ended the hold";
  ASSERT_TRUE(xdotool({"keyup", "space", "shift", "ctrl"}));
  ASSERT_TRUE(counts_reach(1, 1));
  EXPECT_EQ(counted(), std::make_pair(1, 1));
  ASSERT_TRUE(target_.wait_for("release Control_L"));
  auto keys = target_.keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "press Control_L"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "press Shift_L"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "release Shift_L"), keys.end());
  EXPECT_FALSE(target_saw("space"));
}

TEST_F(ListenerX11, ReleasingAModifierFirstNeverTypesTheHeldKey) {
  ASSERT_TRUE(register_shortcut(program().shell, "Ctrl+Shift+Space").ok());
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "shift", "space"}));
  ASSERT_TRUE(counts_reach(1, 0));
  ASSERT_TRUE(xdotool({"keyup", "ctrl"}));
  ASSERT_TRUE(counts_reach(1, 1));
  std::this_thread::sleep_for(1500ms);  // Space held on, repeating
  ASSERT_TRUE(xdotool({"keyup", "shift", "space"}));
  ASSERT_TRUE(target_.wait_for("release Shift_L"));
  EXPECT_EQ(counted(), std::make_pair(1, 1));
  // Its lone release may follow the modifiers' (they end the grab); a release types nothing.
  EXPECT_FALSE(target_saw("press space")) << ::testing::PrintToString(target_keys());
}

TEST_F(ListenerX11, AModifierOnlyShortcutStartsWhenHeld) {
  ASSERT_TRUE(register_shortcut(program().shell, "Ctrl+Win").ok());
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "super"}));
  ASSERT_TRUE(counts_reach(1, 0));  // after the 250 ms hold
  ASSERT_TRUE(xdotool({"keyup", "super", "ctrl"}));
  ASSERT_TRUE(counts_reach(1, 1));
  EXPECT_EQ(counted(), std::make_pair(1, 1));
}

TEST_F(ListenerX11, OurOwnCtrlVStartsNothingWhileTheTypistsDoes) {
  ASSERT_TRUE(register_shortcut(program().shell, "Ctrl+V").ok());
  ASSERT_TRUE(program().hook->send_keys({{162, true}, {86, true}, {86, false}, {162, false}}).ok());
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "v"}));
  ASSERT_TRUE(counts_reach(1, 0));
  ASSERT_TRUE(xdotool({"keyup", "v", "ctrl"}));
  ASSERT_TRUE(counts_reach(1, 1));
  EXPECT_EQ(counted(), std::make_pair(1, 1));  // our strokes came first and counted for nothing
}

TEST_F(ListenerX11, RecordingAnswersRealKeysAndTheTargetGetsNoneOfThem) {
  ASSERT_TRUE(register_shortcut(program().shell, "Ctrl+Shift+Space").ok());
  struct Case {
    std::vector<std::string> down, up;
    std::string answer;
  };
  const Case cases[] = {
      {{"ctrl", "shift", "space"}, {"space", "shift", "ctrl"}, "Ctrl+Shift+Space"},
      // The right Alt key as AltGr: for Alt_R xdotool presses Alt_L as well.
      {{"ISO_Level3_Shift"}, {"ISO_Level3_Shift"}, "RAlt"},
      {{"Escape"}, {"Escape"}, ""},
  };
  for (const Case& c : cases) {
    target_.reset_log();
    auto answer = std::async(std::launch::async, [] { return record_shortcut(program().shell); });
    ASSERT_TRUE(wait_until([] {
      auto config = keyboard_listener().config().lock_ignoring_poison();
      return config->has_value() && (*config)->shortcut_recording.has_value();
    }));
    // Armed: the keyboard was taken before.
    std::vector<std::string> down = {"keydown"}, up = {"keyup"};
    down.insert(down.end(), c.down.begin(), c.down.end());
    up.insert(up.end(), c.up.begin(), c.up.end());
    ASSERT_TRUE(xdotool(down));
    ASSERT_TRUE(xdotool(up));
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << c.answer;

    auto label = answer.get();
    ASSERT_TRUE(label.ok()) << label.error().text;
    EXPECT_EQ(*label, c.answer);
    EXPECT_TRUE(target_keys().empty()) << c.answer;  // the captured keys never reached the target
  }
  std::vector<std::string> labels;
  for (const auto& e : program().shell.events())
    if (e.name == "shortcut-recording") labels.push_back(e.payload.get<std::string>());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Ctrl+Shift+Space"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "RAlt"), labels.end());
  EXPECT_EQ(counted(), std::make_pair(0, 0));  // the shortcut was not matched meanwhile
}

// Saved settings go through setup_dictation, as after a save in the settings page.
class SavedSettingsX11 : public ListenerX11 {
 protected:
  void SetUp() override {
    ListenerX11::SetUp();
    store::forget_open_stores_for_tests();
    set_credential_keyring(keyring_);
    install_settings_hooks({{}, setup_dictation});
  }
  void TearDown() override {
    install_settings_hooks({});
    store::forget_open_stores_for_tests();
    set_credential_keyring(nullptr);
  }
  void save(const std::string& shortcut) {
    Settings s = default_settings();
    s.save_location = (dir_.path / "rec").string();
    s.dictation_shortcut = shortcut;
    ASSERT_TRUE(persist_settings(program().shell, s).ok());
  }
  std::vector<std::string> shortcut_errors() {
    std::vector<std::string> texts;
    for (const auto& e : program().shell.events())
      if (e.name == "dictation-shortcut-error") texts.push_back(e.payload.get<std::string>());
    return texts;
  }
  std::shared_ptr<keyring::FakeKeyring> keyring_ = std::make_shared<keyring::FakeKeyring>();
};

TEST_F(SavedSettingsX11, AnUnreadableShortcutIsReportedAndTheOldOneKeepsWorking) {
  save("Ctrl+Shift+Space");
  save("Ctrl++");
  EXPECT_EQ(shortcut_errors().back(), "Couldn't read the shortcut \"Ctrl++\".");
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "shift", "space"}));
  ASSERT_TRUE(counts_reach(1, 0));
  save("Ctrl+Shift+Space");  // a save while the dictation is held
  ASSERT_TRUE(xdotool({"keyup", "space", "shift", "ctrl"}));
  ASSERT_TRUE(counts_reach(1, 1));  // still ends it on release
  EXPECT_EQ(counted(), std::make_pair(1, 1));
  EXPECT_FALSE(target_saw("space"));
}

}  // namespace
}  // namespace parlavine::dictation
