// setup_dictation over a real settings.json in a temporary data folder, with the shell's test double.
#include "dictation/dictation.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>

#include "core/credentials.h"
#include "core/settings.h"
#include "dictation/env.h"
#include "dictation/listener.h"
#include "models/model_files.h"
#include "platform/keyboard/fake_keyboard.h"
#include "platform/keyring/fake_keyring.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"

namespace parlavine {
namespace {

// The program's listener is process-wide: every test of this file shares its keyboard.
keyboard::FakeKeyboardHook& keys() {
  static keyboard::FakeKeyboardHook hook;
  return hook;
}

class DictationSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    dictation::DictationEnv env;
    env.keyboard = &keys();
    env.start_models_warmup = [this](shell::Shell&) { ++warmups_; };
    dictation::install_dictation_env(std::move(env));
    store::forget_open_stores_for_tests();
    set_credential_keyring(keyring_);
    root_ = std::filesystem::temp_directory_path() /
            ("dictation_setup_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    shell_ = std::make_unique<shell::FakeShell>(root_);
    install_settings_hooks({{}, setup_dictation});  // the app's wiring: every save sets dictation up again
  }
  void TearDown() override {
    dictation::install_dictation_env({});
    install_settings_hooks({});
    store::forget_open_stores_for_tests();
    set_credential_keyring(nullptr);
    std::filesystem::remove_all(root_);
  }
  void save(bool dictation_enabled, std::string shortcut = "Ctrl+Shift+Space") {
    Settings s = default_settings();
    s.save_location = (root_ / "rec").string();
    s.dictation_enabled = dictation_enabled;
    s.dictation_shortcut = std::move(shortcut);
    ASSERT_TRUE(persist_settings(*shell_, s).ok());  // persist_settings runs setup_dictation
  }
  static std::optional<dictation::Combo> registered() {
    return dictation::keyboard_listener().config().lock_ignoring_poison()->value().combo;
  }
  std::vector<std::string> shortcut_errors() {
    std::vector<std::string> texts;
    for (const auto& e : shell_->events())
      if (e.name == "dictation-shortcut-error") texts.push_back(e.payload.get<std::string>());
    return texts;
  }

  std::shared_ptr<keyring::FakeKeyring> keyring_ = std::make_shared<keyring::FakeKeyring>();
  std::filesystem::path root_;
  std::unique_ptr<shell::FakeShell> shell_;
  std::atomic<int> warmups_{0};
};

TEST_F(DictationSetup, EnabledCreatesTheHiddenPillOnce) {
  shell_->set_primary_monitor(shell::MonitorInfo{1920, 1080, 1.0});
  save(true);
  save(true);
  setup_dictation(*shell_);
  auto created = shell_->created();
  ASSERT_EQ(created.size(), 1u);
  const auto& o = created[0];
  EXPECT_EQ(o.label, "dictation");
  EXPECT_EQ(o.url, "dictation.html");
  EXPECT_EQ(o.title, "YAVO Parlavine dictation");
  EXPECT_EQ(o.width, 260);
  EXPECT_EQ(o.height, 64);
  EXPECT_EQ(o.x, 830);
  EXPECT_EQ(o.y, 946);
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.shadow);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.focus_on_show);
  EXPECT_TRUE(shell_->calls().empty());  // created hidden: never shown, hidden or focused here
}

TEST_F(DictationSetup, PillPositionFollowsThePrimaryMonitor) {
  struct Case {
    std::optional<shell::MonitorInfo> monitor;
    int x, y;
  };
  const Case cases[] = {
      {shell::MonitorInfo{1920, 1080, 1.5}, 510, 586},
      {shell::MonitorInfo{1920, 1080, 1.0}, 830, 946},
      {shell::MonitorInfo{2560, 1440, 2.0}, 510, 586},
      {std::nullopt, 600, 700},                      // no monitor known
      {shell::MonitorInfo{1920, 1080, 0.0}, 600, 700},  // a scale that can't be divided by
      // A primary monitor right of another one, or below it: the pill stays on the primary monitor.
      {shell::MonitorInfo{1920, 1080, 1.0, 1920, 0}, 2750, 946},
      {shell::MonitorInfo{3840, 2160, 2.0, 2560, 1440}, 1280 + 830, 720 + 946},
      {shell::MonitorInfo{1920, 1080, 1.0, -1920, 0}, -1090, 946},
  };
  for (const auto& c : cases) {
    shell::FakeShell shell(root_);
    shell.set_primary_monitor(c.monitor);
    setup_dictation(shell);  // no settings.json yet: the defaults, dictation on
    ASSERT_EQ(shell.created().size(), 1u);
    EXPECT_EQ(shell.created()[0].x, c.x);
    EXPECT_EQ(shell.created()[0].y, c.y);
  }
}

TEST_F(DictationSetup, DisabledCreatesNothingAndSwitchingOffKeepsThePill) {
  save(false);
  EXPECT_TRUE(shell_->created().empty());
  EXPECT_FALSE(shell_->window_exists("dictation"));

  save(true);
  EXPECT_TRUE(shell_->window_exists("dictation"));
  save(false);
  EXPECT_TRUE(shell_->window_exists("dictation"));
  EXPECT_TRUE(shell_->calls().empty());  // neither hidden nor closed
  save(true);
  EXPECT_EQ(shell_->created().size(), 1u);
}

TEST_F(DictationSetup, UnreadableSettingsCreateNothing) {
  save(true, "F9");
  std::ofstream(shell_->data_dir() / "settings.json") << "{\"settings\": {\"dictation_enabled\": \"yes\"}}";
  store::forget_open_stores_for_tests();
  shell::FakeShell other(root_);
  int warmups = warmups_;
  setup_dictation(other);
  EXPECT_TRUE(other.created().empty());
  EXPECT_EQ(warmups_, warmups);  // no warm-up either
  EXPECT_EQ(registered(), dictation::parse_shortcut("F9"));  // and the shortcut stays
}

TEST_F(DictationSetup, EverySaveWarmsUpAndRegistersTheShortcutOrNone) {
  save(true, "   ");  // blank: the default shortcut
  EXPECT_EQ(registered(), dictation::parse_shortcut("Ctrl+Shift+Space"));
  EXPECT_TRUE(keys().started());
  EXPECT_EQ(keys().swallowable(), std::vector<uint32_t>{32});
  save(true, " F9 ");  // passed on untrimmed; the parser ignores blanks around names
  EXPECT_EQ(registered(), dictation::parse_shortcut("F9"));
  save(false, "F9");
  EXPECT_EQ(registered(), std::nullopt);
  EXPECT_TRUE(keys().swallowable().empty());
  EXPECT_EQ(warmups_, 3);  // with dictation on or off
  EXPECT_TRUE(shortcut_errors().empty());
  EXPECT_EQ(effective_shortcut("   "), "Ctrl+Shift+Space");
  EXPECT_EQ(effective_shortcut(""), "Ctrl+Shift+Space");
  EXPECT_EQ(effective_shortcut(" F9 "), " F9 ");
}

TEST_F(DictationSetup, AnUnreadableShortcutIsReportedAndTheOldOneKeepsWorking) {
  save(true, "Ctrl+Shift+Space");
  save(true, "Ctrl++");
  EXPECT_EQ(shortcut_errors(), std::vector<std::string>{"Couldn't read the shortcut \"Ctrl++\"."});
  EXPECT_EQ(registered(), dictation::parse_shortcut("Ctrl+Shift+Space"));
  keys().feed({162, true});
  keys().feed({160, true});
  EXPECT_EQ(keys().feed({32, true}), keyboard::KeyAction::kSwallow);
  keys().feed({32, false});
  keys().feed({160, false});
  keys().feed({162, false});
}

TEST_F(DictationSetup, TheDictationModelNeedsTheEngineAndTakesFilesOfTheirExactSize) {
  const std::filesystem::path resources = root_ / "resources";
  shell::FakeShell shell(root_, resources);
  auto missing = ensure_dictation_model(shell);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "The speech engine is missing. Please reinstall YAVO Parlavine.");

  std::filesystem::create_directories(resources / "whisper-engine");
  std::ofstream(resources / "whisper-engine" / "whisper-cli") << "#!/bin/sh\n";
  const std::filesystem::path models = shell.data_dir() / "models";
  std::filesystem::create_directories(models);
  for (const auto& model : {models::vad_model_file(), models::small_model_file()}) {
    std::ofstream(models / model.file_name).close();
    std::filesystem::resize_file(models / model.file_name, model.size_bytes);  // sparse: no download needed
  }
  auto paths = ensure_dictation_model(shell);
  ASSERT_TRUE(paths.ok()) << paths.error().text;
  EXPECT_EQ(paths->engine, resources / "whisper-engine" / "whisper-cli");
  EXPECT_EQ(paths->vad_model, models / "ggml-silero-v5.1.2.bin");
  EXPECT_EQ(paths->small_model, models / "ggml-small-q5_1.bin");
  EXPECT_EQ(paths->large_model, models / "ggml-large-v3-turbo-q5_0.bin");
  EXPECT_EQ(models::small_model_file().size_bytes, 190085487u);
  EXPECT_TRUE(models::small_model_present(shell));
}

}  // namespace
}  // namespace parlavine
