// load_settings / persist_settings over a real settings.json in a temporary data folder; the read-only and
// full data folders are real mounts (root only: file modes don't stop root, mount flags do).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/testing/temp_files.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "platform/keyring/fake_keyring.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"

namespace parlavine {
namespace {

using testing::read_file;

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store::forget_open_stores_for_tests();
    set_credential_keyring(keyring_);  // no sign-in stored unless a test puts one
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
    shell_ = std::make_unique<shell::FakeShell>(root_);
    file_ = root_ / "data" / "settings.json";
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    store::forget_open_stores_for_tests();
    set_credential_keyring(nullptr);
  }
  void write_file(const std::string& content) {
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << content;
  }
  // A record with folders inside the test root.
  Settings record() {
    Settings s = default_settings();
    s.save_location = (root_ / "rec").string();
    return s;
  }
  void mount_or_fail(const char* src, const std::filesystem::path& target, const char* type, unsigned long flags,
                     const char* data) {
    ASSERT_EQ(::geteuid(), 0u) << "mount tests need root";
    ASSERT_EQ(::mount(src, target.c_str(), type, flags, data), 0) << std::strerror(errno);
    if (!(flags & MS_REMOUNT)) mounts_.push_back(target);
  }
  void restart() { store::forget_open_stores_for_tests(); }

  std::shared_ptr<keyring::FakeKeyring> keyring_ = std::make_shared<keyring::FakeKeyring>();
  testing::TempDir tmp_{"settings_store"};
  const std::filesystem::path& root_ = tmp_.path;
  std::filesystem::path file_;
  std::unique_ptr<shell::FakeShell> shell_;
  std::vector<std::filesystem::path> mounts_;
};

TEST_F(SettingsStore, NoFileGivesDefaultsAndFirstSaveCreatesIt) {
  auto loaded = load_settings(*shell_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), default_settings());
  EXPECT_EQ(loaded.value().ats_provider, "none");
  EXPECT_FALSE(std::filesystem::exists(file_.parent_path()));
  Settings s = record();
  s.private_save_location = (root_ / "private" / "deep").string();
  s.learned_fixes = {{"teh", "the"}};
  ASSERT_TRUE(persist_settings(*shell_, s).ok());
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "rec"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "private" / "deep"));
  EXPECT_EQ(load_settings(*shell_).value(), s);
  restart();
  EXPECT_EQ(load_settings(*shell_).value(), s);
}

TEST_F(SettingsStore, StoredFormIsByteExact) {
  write_file(R"({"other": {"kept": [1]}, "settings": {}})");
  Settings s = record();
  s.save_location = "/r\u00E9c \"q\"";
  s.learned_fixes = {{"a", "b"}};
  s.save_location = "";  // creates nothing
  ASSERT_TRUE(persist_settings(*shell_, s).ok());
  std::string expected =
      "{\n  \"other\": {\n    \"kept\": [\n      1\n    ]\n  },\n  \"settings\": {\n"
      "    \"ats_provider\": \"none\",\n    \"auto_detect\": true,\n    \"auto_save\": true,\n"
      "    \"byok_base_url\": \"\",\n    \"byok_model\": \"\",\n    \"byok_provider\": \"anthropic\",\n"
      "    \"cloud_warning_shown_for\": \"\",\n    \"consent_notice\": false,\n    \"dictation_byok_model\": \"\",\n"
      "    \"dictation_byok_provider\": \"anthropic\",\n    \"dictation_enabled\": true,\n"
      "    \"dictation_engine\": \"local\",\n    \"dictation_language\": \"\",\n    \"dictation_learn\": true,\n"
      "    \"dictation_polish\": \"basic\",\n    \"dictation_quality\": \"fast\",\n"
      "    \"dictation_shortcut\": \"Ctrl+Shift+Space\",\n    \"dictation_vocabulary\": \"\",\n"
      "    \"learned_fixes\": [\n      [\n        \"a\",\n        \"b\"\n      ]\n    ],\n"
      "    \"meeting_language\": \"auto\",\n    \"privacy_mode\": \"local_llm\",\n    \"private_save_location\": \"\",\n"
      "    \"save_location\": \"\"\n  }\n}";
  EXPECT_EQ(read_file(file_), expected);
}

TEST_F(SettingsStore, AtsProviderRule) {
  bool signed_in = false;
  install_settings_hooks({[&signed_in] { return signed_in; }, {}});
  write_file(R"({"settings": {"ats_provider": "none"}})");
  EXPECT_EQ(load_settings(*shell_).value().ats_provider, "none");
  restart();
  write_file(R"({"settings": {"auto_save": false}})");
  EXPECT_EQ(load_settings(*shell_).value().ats_provider, "none");  // no sign-in stored
  signed_in = true;
  EXPECT_EQ(load_settings(*shell_).value().ats_provider, "zoho_recruit");
  restart();
  write_file(R"({"settings": {"ats_provider": "none"}})");
  EXPECT_EQ(load_settings(*shell_).value().ats_provider, "none");  // a stored value wins over the sign-in
  restart();
  std::filesystem::remove(file_);
  EXPECT_EQ(load_settings(*shell_).value().ats_provider, "none");  // no record at all: plain defaults
  install_settings_hooks({});
}

TEST_F(SettingsStore, EverySaveRunsTheAfterSaveHook) {
  int runs = 0;
  install_settings_hooks({{}, [&runs](shell::Shell&) { ++runs; }});
  ASSERT_TRUE(persist_settings(*shell_, record()).ok());
  ASSERT_TRUE(update_settings(*shell_, [](Settings& s) { s.auto_save = false; return true; }).ok());
  EXPECT_EQ(runs, 2);
  install_settings_hooks({});
}

TEST_F(SettingsStore, InvalidJsonReadsAsDefaultsAndIsKeptAside) {
  write_file("{\"settings\": {\"auto_save\": fal");
  EXPECT_EQ(load_settings(*shell_).value(), default_settings());
  Settings s = record();
  s.auto_save = false;
  ASSERT_TRUE(persist_settings(*shell_, s).ok());
  EXPECT_EQ(read_file(root_ / "data" / "settings.json.bad"), "{\"settings\": {\"auto_save\": fal");
  restart();
  EXPECT_FALSE(load_settings(*shell_).value().auto_save);
}

TEST_F(SettingsStore, LearnedFixesRule) {
  Settings s = record();
  s.learned_fixes = {{"teh", "the"}, {"teh", "the"}};
  ASSERT_TRUE(persist_settings(*shell_, s).ok());
  Settings page = record();  // the main page never sends learned fixes
  page.auto_detect = false;
  ASSERT_TRUE(persist_settings(*shell_, page).ok());
  Settings now = load_settings(*shell_).value();
  EXPECT_FALSE(now.auto_detect);
  EXPECT_EQ(now.learned_fixes, s.learned_fixes);
  page.learned_fixes = {{"x", "y"}};
  ASSERT_TRUE(persist_settings(*shell_, page).ok());
  EXPECT_EQ(load_settings(*shell_).value().learned_fixes, page.learned_fixes);
}

TEST_F(SettingsStore, UnreadableRecordFailsEveryLoadButKeepsFixesOnSave) {
  write_file(R"({"settings": {"privacy_mode": "LOCAL", "learned_fixes": [["parla vine", "Parlavine"]]}})");
  for (int i = 0; i < 2; ++i) {
    auto r = load_settings(*shell_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "unknown variant `LOCAL`, expected one of `local`, `local_llm`, `byo_api`");
  }
  ASSERT_TRUE(persist_settings(*shell_, record()).ok());
  Settings now = load_settings(*shell_).value();
  EXPECT_EQ(now.privacy_mode, PrivacyMode::local_llm);
  EXPECT_EQ(now.learned_fixes, (std::vector<FixPair>{{"parla vine", "Parlavine"}}));
  // The unreadable record is kept aside once, before the save replaced it.
  EXPECT_NE(read_file(file_.string() + ".bad").find("\"LOCAL\""), std::string::npos);
  ASSERT_TRUE(persist_settings(*shell_, record()).ok());
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".bad.2"));
}

TEST_F(SettingsStore, ConcurrentUpdatesKeepEveryChange) {
  ASSERT_TRUE(persist_settings(*shell_, record()).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(update_settings(*shell_, [&](Settings& s) {
          s.learned_fixes.push_back({"w" + std::to_string(t) + "_" + std::to_string(i), "x"});
          return true;
        }).ok());
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_settings(*shell_).value().learned_fixes.size(), 40u);
}

TEST_F(SettingsStore, FolderRules) {
  Settings s = record();
  s.save_location = "";
  s.private_save_location = "   ";
  ASSERT_TRUE(persist_settings(*shell_, s).ok());
  EXPECT_EQ(load_settings(*shell_).value().private_save_location, "   ");
  EXPECT_FALSE(std::filesystem::exists("   "));
  // A save folder that can't be created: the record is saved, the system's text is returned.
  std::ofstream(root_ / "afile") << "x";
  s.save_location = (root_ / "afile" / "rec").string();
  auto r = persist_settings(*shell_, s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Not a directory (os error 20)");
  EXPECT_EQ(load_settings(*shell_).value().save_location, s.save_location);
  restart();
  EXPECT_EQ(load_settings(*shell_).value().save_location, s.save_location);
}

TEST_F(SettingsStore, ReadOnlyDataFolderKeepsEarlierFile) {
  Settings a = record();
  ASSERT_TRUE(persist_settings(*shell_, a).ok());
  std::string before = read_file(file_);
  auto data = file_.parent_path();
  mount_or_fail(data.c_str(), data, nullptr, MS_BIND, nullptr);
  mount_or_fail(nullptr, data, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
  Settings b = a;
  b.meeting_language = "fr";
  auto r = persist_settings(*shell_, b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Read-only file system (os error 30)");
  EXPECT_EQ(read_file(file_), before);
  EXPECT_EQ(load_settings(*shell_).value().meeting_language, "fr");  // the process keeps the new record
  restart();
  EXPECT_EQ(load_settings(*shell_).value().meeting_language, "auto");  // a restart reads the older file
}

TEST_F(SettingsStore, FullDataFolderKeepsEarlierFile) {
  auto data = file_.parent_path();
  std::filesystem::create_directories(data);
  mount_or_fail("tmpfs", data, "tmpfs", 0, "size=64k");
  Settings a = record();
  ASSERT_TRUE(persist_settings(*shell_, a).ok());
  std::string before = read_file(file_);
  {
    std::ofstream fill(data / "filler", std::ios::binary);
    std::string block(4096, 'x');
    for (int i = 0; i < 64 && fill.write(block.data(), block.size()) && fill.flush(); ++i) {
    }
  }
  Settings b = a;
  b.learned_fixes = {{std::string(3000, 'f'), "t"}};
  auto r = persist_settings(*shell_, b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "No space left on device (os error 28)");
  EXPECT_EQ(read_file(file_), before);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(data)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "settings.json"}));  // no temporary file left
}

}  // namespace
}  // namespace parlavine
