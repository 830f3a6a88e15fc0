// Fixture for the dictation tests on the test display: the real X11 keyboard hook, GTK clipboard and PRIMARY
// selection and X11 window list as the dictation env, fake audio, and a transcriber that always answers the
// same text. The GTK main loop runs on the main thread (parlavine_gtk_main_testing); the tests run on another.
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "base/testing/temp_files.h"
#include "dictation/session.h"
#include "dictation/testing/session_fixture.h"
#include "platform/clipboard/clipboard.h"
#include "platform/desktop/desktop.h"
#include "platform/keyboard/keyboard.h"

namespace parlavine::dictation::testing {

class DesktopDictationTest : public ::testing::Test {
 protected:
  DesktopDictationTest(std::string_view dir_prefix, std::string transcript)
      : dir(dir_prefix), transcript_(std::move(transcript)) {}

  void SetUp() override {
    prepare_session(dir.path, shell);
    keyboard = keyboard::make_x11_keyboard_hook();
    ASSERT_TRUE(keyboard->start([](const keyboard::KeyEvent&) { return keyboard::KeyAction::kPass; }).ok());
    clipboard = clipboard::make_gtk_clipboard();
    primary = clipboard::make_gtk_clipboard(clipboard::Selection::kPrimary);
    windows = desktop::make_x11_window_list();
    DictationEnv env;
    env.keyboard = keyboard.get();
    env.clipboard = clipboard.get();
    env.primary = primary.get();
    env.windows = windows.get();
    env.audio = &audio;
    install_dictation_env(std::move(env));
    set_transcriber_for_tests(
        [text = transcript_](shell::Shell&, std::span<const float>) -> Result<std::string> { return text; });
  }
  void TearDown() override {
    set_transcriber_for_tests({});
    store::forget_open_stores_for_tests();
  }
  // One second of tone through the dictation key, held for half a second; returns once the text is written.
  void dictate() {
    audio::FakeAudioSystem::Script s;
    s.blocks.push_back(tone(16000));
    audio.set_script(audio::CaptureDevice::kMicrophone, s);
    handle_dictation_key(shell, false);
    std::this_thread::sleep_for(500ms);
    handle_dictation_key(shell, true);
    ASSERT_TRUE(wait_until([] { return !dictation_writing().load(); }));
  }

  parlavine::testing::TempDir dir;
  shell::FakeShell& shell = *new shell::FakeShell(dir.path);  // held by detached threads
  std::unique_ptr<keyboard::KeyboardHook> keyboard;
  std::unique_ptr<clipboard::Clipboard> clipboard;
  std::unique_ptr<clipboard::Clipboard> primary;
  std::unique_ptr<desktop::WindowList> windows;
  audio::FakeAudioSystem audio;

 private:
  std::string transcript_;
};

}  // namespace parlavine::dictation::testing
