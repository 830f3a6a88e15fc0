// The paste on the test display of scripts/test-env.sh: a dictation's text lands in a GTK entry of another
// process through the real clipboard and XTest, and the clipboard's earlier contents (text, a picture put
// there by xclip) are there again afterwards. The main thread runs the GTK main loop, which serves the
// selection as in the program; the tests run on another thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/testing/processes.h"
#include "dictation/session.h"
#include "dictation/testing/session_fixture.h"
#include "platform/keyboard/testing/key_target.h"

namespace parlavine::dictation {
namespace {

using namespace testing;

std::optional<std::string> xclip_out(const std::string& target) {
  return parlavine::testing::output_of("xclip -selection clipboard -o -t '" + target + "' 2>/dev/null");
}

class DesktopPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    store::forget_open_stores_for_tests();
    install_settings_hooks({});
    fs::create_directories(dir.path / "data" / "models");
    std::ofstream(dir.path / "data" / "models" / "ggml-small-q5_1.bin").close();
    shell.create_window({.label = "dictation"});
    keyboard = keyboard::make_x11_keyboard_hook();
    ASSERT_TRUE(keyboard->start([](const keyboard::KeyEvent&) { return keyboard::KeyAction::kPass; }).ok());
    clipboard = clipboard::make_gtk_clipboard();
    DictationEnv env;
    env.keyboard = keyboard.get();
    env.clipboard = clipboard.get();
    env.audio = &audio;
    install_dictation_env(std::move(env));
    set_transcriber_for_tests(
        [](shell::Shell&, std::span<const float>) -> Result<std::string> { return std::string("pasted words"); });
  }
  void TearDown() override {
    set_transcriber_for_tests({});
    store::forget_open_stores_for_tests();
  }
  void xclip_in(const std::string& target, const std::string& bytes) {
    fs::path file = dir.path / "clip-in";
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_EQ(std::system(("xclip -selection clipboard -t '" + target + "' -i " + file.string() + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return xclip_out(target) == bytes; }));
  }
  void dictate() {
    audio::FakeAudioSystem::Script s;
    s.blocks.push_back(tone(16000));
    audio.set_script(audio::CaptureDevice::kMicrophone, s);
    handle_dictation_key(shell, false);
    std::this_thread::sleep_for(500ms);
    handle_dictation_key(shell, true);
    ASSERT_TRUE(wait_until([] { return !dictation_writing().load(); }));
  }

  parlavine::testing::TempDir dir{"dictation-paste"};
  shell::FakeShell& shell = *new shell::FakeShell(dir.path);  // held by detached threads
  std::unique_ptr<keyboard::KeyboardHook> keyboard;
  std::unique_ptr<clipboard::Clipboard> clipboard;
  audio::FakeAudioSystem audio;
};

TEST_F(DesktopPaste, TextLandsInTheOtherAppAndTheEarlierTextComesBack) {
  keyboard::testing::KeyTarget target(dir.path);
  ASSERT_TRUE(target.ok());
  xclip_in("UTF8_STRING", "earlier text");
  dictate();
  EXPECT_TRUE(wait_until([&] { return target.text() == "pasted words"; })) << target.text().value_or("<none>");
  EXPECT_EQ(xclip_out("UTF8_STRING"), "earlier text");
  auto calls = shell.calls();
  EXPECT_EQ(calls.back(), "hide dictation");
}

// The second dictation finds the first one's text on the clipboard (this process owns it).
TEST_F(DesktopPaste, DictationsInARow) {
  keyboard::testing::KeyTarget target(dir.path);
  ASSERT_TRUE(target.ok());
  for (int i = 0; i < 5; ++i) {
    target.clear();
    dictate();
    EXPECT_TRUE(wait_until([&] { return target.text() == "pasted words"; }))
        << i << ": " << target.text().value_or("<none>") << " targets: " << xclip_out("TARGETS").value_or("?");
  }
}

TEST_F(DesktopPaste, APictureOnTheClipboardSurvives) {
  keyboard::testing::KeyTarget target(dir.path);
  ASSERT_TRUE(target.ok());
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR fake picture bytes", 33);
  xclip_in("image/png", png);
  dictate();
  EXPECT_TRUE(wait_until([&] { return target.text() == "pasted words"; })) << target.text().value_or("<none>");
  EXPECT_TRUE(wait_until([&] { return xclip_out("image/png") == png; }));
}

}  // namespace
}  // namespace parlavine::dictation
