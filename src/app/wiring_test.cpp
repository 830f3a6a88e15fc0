// The app's wiring of the lower floors' hooks: the settings follow the stored Zoho sign-in, and core's
// "is a recording running?" query answers from the recording slot.
#include "app/wiring.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_files.h"
#include "core/credentials.h"
#include "core/recording_info.h"
#include "core/settings.h"
#include "platform/keyring/fake_keyring.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"
#include "recording/recording_state.h"

namespace parlavine {
namespace {

class Wiring : public ::testing::Test {
 protected:
  void SetUp() override {
    store::forget_open_stores_for_tests();
    set_credential_keyring(keyring_);
    install_hooks();
  }
  void TearDown() override {
    install_settings_hooks({});
    recording::install_recording_query(nullptr);
    store::forget_open_stores_for_tests();
    set_credential_keyring(nullptr);
  }
  void write_settings(const std::string& content) {
    std::filesystem::create_directories(root_ / "data");
    std::ofstream(root_ / "data" / "settings.json", std::ios::binary) << content;
    store::forget_open_stores_for_tests();
  }

  std::shared_ptr<keyring::FakeKeyring> keyring_ = std::make_shared<keyring::FakeKeyring>();
  testing::TempDir tmp_{"wiring"};
  const std::filesystem::path& root_ = tmp_.path;
  shell::FakeShell shell_{root_};
};

TEST_F(Wiring, SettingsFollowTheStoredZohoSignIn) {
  write_settings(R"({"settings": {"auto_save": false}})");
  EXPECT_EQ(load_settings(shell_).value().ats_provider, "none");  // no sign-in stored
  // A stored sign-in that names its accounts server.
  ASSERT_TRUE(write_secret_text(credential_entry("zoho-recruit").value(),
                                R"({"refresh_token":"r","accounts_server":"https://accounts.zoho.eu"})")
                  .ok());
  EXPECT_EQ(load_settings(shell_).value().ats_provider, "zoho_recruit");
  keyring_->fail_with(keyring::Failure{true, "locked"});  // an unreadable keyring is no sign-in
  EXPECT_EQ(load_settings(shell_).value().ats_provider, "none");
  keyring_->fail_with(std::nullopt);
}

TEST_F(Wiring, RunningRecordingAnswersFromTheSlot) {
  EXPECT_FALSE(recording::running_recording());
  {
    auto slot = recording::recording_state().lock();
    ASSERT_TRUE(slot.ok());
    (*slot)->emplace();
    (**slot)->info.folder = "/rec/a";
  }
  ASSERT_TRUE(recording::running_recording());
  EXPECT_EQ(recording::running_recording()->folder, "/rec/a");
  recording::recording_state().lock_ignoring_poison()->reset();
  EXPECT_FALSE(recording::running_recording());
}

TEST(TestCommands, OnlyUnderAutomation) {
  setenv("PARLAVINE_TEST_COMMANDS", "1", 1);
  EXPECT_FALSE(test_commands_enabled(false)) << "the variable alone adds nothing";
  EXPECT_TRUE(test_commands_enabled(true));
  setenv("PARLAVINE_TEST_COMMANDS", "yes", 1);
  EXPECT_FALSE(test_commands_enabled(true));
  unsetenv("PARLAVINE_TEST_COMMANDS");
  EXPECT_FALSE(test_commands_enabled(true));
}

}  // namespace
}  // namespace parlavine
