#include "app/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "ats/zoho.h"
#include "base/testing/temp_files.h"
#include "calendar/calendar.h"
#include "dictation/listener.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"

namespace parlavine {
namespace {

using testing::read_file;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "data");
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    store::forget_open_stores_for_tests();
  }

  std::filesystem::path prefs_file() const { return root_ / "data" / "meeting_prefs.json"; }
  void write_prefs(const std::string& text) {
    std::ofstream(prefs_file(), std::ios::binary) << text;
    store::forget_open_stores_for_tests();
  }

  testing::TempDir tmp_{"commands-test"};
  const std::filesystem::path& root_ = tmp_.path;
  shell::FakeShell shell_{root_};
};

TEST(CloudSyncService, MatchesOneDriveFoldersAndFolderNamePatterns) {
  const std::map<std::string, std::string> env = {{"OneDriveCommercial", "C:\\Users\\user\\Work Files"},
                                                  {"OneDriveConsumer", ""}};
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"C:/Users/user/Dropbox/Calls", "Dropbox"},
      {"D:\\Backups\\BoxSet", std::nullopt},
      {"D:\\Box\\Calls", "Box"},
      {"G:\\My Drive\\Calls", "Google Drive"},
      {"C:\\Users\\user\\Work Files\\Calls", "OneDrive"},
      {"c:\\users\\USER\\WORK FILES", "OneDrive"},
      {"C:\\Users\\user\\iCloudDrive\\x", "iCloud"},
      {"/home/u/OneDrive/Calls", "OneDrive"},
      {"/home/u/Dropbox (Personal)/Calls", "Dropbox"},
      {"/run/user/1000/gvfs/google-drive:host=gmail.com,user=u/Calls", "Google Drive"},
      {"/home/u/GoogleDrive/Calls", "Google Drive"},
      {"/home/u/Insync/u@gmail.com/Google Drive/Calls", "Google Drive"},
      {"/home/u/Desktop/YAVO Parlavine", std::nullopt},
      {"/home/u/ÉTÉ/DROPBOX", "Dropbox"},
  };
  for (const auto& [path, service] : cases) EXPECT_EQ(commands::cloud_sync_service(path, lookup), service) << path;
}

TEST_F(CommandsTest, SetMeetingRecordingKeepsOneCopyAtTheEndAndAtMost500) {
  ASSERT_TRUE(commands::set_meeting_recording(shell_, "a", false).ok());
  ASSERT_TRUE(commands::set_meeting_recording(shell_, "b", false).ok());
  ASSERT_TRUE(commands::set_meeting_recording(shell_, "a", false).ok());
  EXPECT_EQ(read_file(prefs_file()), "{\n  \"skipped_event_ids\": [\n    \"b\",\n    \"a\"\n  ]\n}");
  ASSERT_TRUE(commands::set_meeting_recording(shell_, "b", true).ok());
  EXPECT_EQ(calendar::load_skipped_event_ids(shell_), std::vector<std::string>{"a"});

  Json many = Json::array();
  for (int i = 0; i < 500; ++i) many.push_back("id" + std::to_string(i));
  write_prefs(Json{{"skipped_event_ids", many}}.dump());
  ASSERT_TRUE(commands::set_meeting_recording(shell_, "new", false).ok());
  auto ids = calendar::load_skipped_event_ids(shell_);
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(ids.front(), "id1");
  EXPECT_EQ(ids.back(), "new");
}

TEST_F(CommandsTest, SetMeetingRecordingKeepsTheTextEntriesOfAListWithABadEntry) {
  write_prefs(R"({"skipped_event_ids": ["a", 7, "b"], "other": 1})");
  EXPECT_TRUE(calendar::load_skipped_event_ids(shell_).empty());
  ASSERT_TRUE(commands::set_meeting_recording(shell_, "c", false).ok());
  EXPECT_EQ(calendar::load_skipped_event_ids(shell_), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(CommandsTest, SetMeetingRecordingAnswersTheStoresSaveError) {
  std::filesystem::remove_all(root_ / "data");
  std::ofstream(root_ / "data") << "a file where the folder should be";
  auto r = commands::set_meeting_recording(shell_, "a", false);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("(os error"), std::string::npos) << r.error().text;
}

TEST_F(CommandsTest, SettingsRoundTripAndKeepLearnedFixes) {
  auto defaults = commands::get_settings(shell_);
  ASSERT_TRUE(defaults.ok()) << defaults.error().text;
  ASSERT_EQ(defaults->size(), 23u);
  EXPECT_EQ(defaults->begin().key(), "save_location");
  EXPECT_EQ((*defaults)["save_location"], (root_ / "Desktop" / "YAVO Parlavine").string());
  EXPECT_EQ((*defaults)["privacy_mode"], "local_llm");

  Settings s;
  s.save_location = (root_ / "calls").string();
  s.auto_detect = false;
  s.learned_fixes = {{"parla vine", "Parlavine"}};
  ASSERT_TRUE(commands::save_settings(shell_, s).ok());
  s.learned_fixes.clear();  // the page never sends them
  s.meeting_language = "fr";
  ASSERT_TRUE(commands::save_settings(shell_, s).ok());

  auto back = commands::get_settings(shell_);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)["auto_detect"], false);
  EXPECT_EQ((*back)["meeting_language"], "fr");
  EXPECT_EQ((*back)["learned_fixes"], OrderedJson::parse(R"([["parla vine","Parlavine"]])"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "calls"));
}

TEST(ShortcutCapture, CancelEndsAWaitingCaptureAndEmptiesThePressedKeys) {
  testing::TempDir tmp("capture");
  shell::FakeShell shell(tmp.path);
  // No keyboard installed: the capture can't start.
  EXPECT_EQ(dictation::record_shortcut(shell).error().text, "Keyboard listener isn't running");
  std::future<std::string> waiting;
  {
    auto config = dictation::keyboard_listener().config().lock();
    ASSERT_TRUE(config.ok());
    ASSERT_TRUE((*config)->has_value());
    (*config)->value().pressed = {37, 50};
    (*config)->value().shortcut_recording.emplace();
    waiting = (*config)->value().shortcut_recording->sender.get_future();
  }
  EXPECT_EQ(commands::cancel_shortcut_recording(), nullptr);
  EXPECT_THROW(waiting.get(), std::future_error);
  auto config = dictation::keyboard_listener().config().lock();
  EXPECT_FALSE((*config)->value().shortcut_recording.has_value());
  EXPECT_TRUE((*config)->value().pressed.empty());
}

TEST(ZohoRecords, ReadByTheRecordRules) {
  struct Case {
    std::string text;
    bool readable;
    std::optional<std::string> accounts_server;
  };
  const std::vector<Case> cases = {
      {R"({"refresh_token":"r","accounts_server":"https://accounts.zoho.eu"})", true, "https://accounts.zoho.eu"},
      {R"( { "accounts_server" : null , "refresh_token" : "r" , "later" : [1] } )", true, std::nullopt},
      {R"({"refresh_token":"r","accounts_server":""})", true, ""},
      {R"(["r","https://a"])", true, "https://a"},
      {R"(["r"])", true, std::nullopt},
      {R"({"accounts_server":"https://a"})", false, std::nullopt},
      {R"({"refresh_token":"r","refresh_token":"s"})", false, std::nullopt},
      {R"({"refresh_token":"r"} x)", false, std::nullopt},
      {R"({"refresh_token":5})", false, std::nullopt},
      {R"(["r","a","b"])", false, std::nullopt},
      {"not json", false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto auth = ats::read_stored_auth(c.text);
    EXPECT_EQ(auth.has_value(), c.readable) << c.text;
    if (auth) {
      EXPECT_EQ(auth->accounts_server, c.accounts_server) << c.text;
    }
  }
  EXPECT_TRUE(ats::read_client_credentials(R"({"client_secret":"s","client_id":"i"})"));
  EXPECT_FALSE(ats::read_client_credentials(R"({"client_id":"i"})"));
}

}  // namespace
}  // namespace parlavine
