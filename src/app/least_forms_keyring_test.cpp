// The keyring-backed least forms against the real gnome-keyring of scripts/test-env.sh: dictation's cloud
// speech keys, the Zoho sign-in check and disconnect, and the calendar disconnect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "ats/commands.h"
#include "ats/zoho.h"
#include "ats/zoho_hosts.h"
#include "calendar/calendar_commands.h"
#include "core/credentials.h"
#include "dictation/stt_keys.h"
#include "platform/shell/fake_shell.h"

namespace parlavine {
namespace {

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-env.sh";
    for (const char* t : {"stt-groq", "byok-openai", "byok-mistral", "zoho-recruit", "zoho-recruit-client",
                          "calendar-microsoft", "calendar-microsoft-0", "calendar-microsoft-1"})
      (void)remove_secret(entry(t));
  }
  static CredentialEntry entry(const char* target) { return credential_entry(target).value(); }
  static void put(const char* target, const std::string& text) {
    auto written = write_secret_text(entry(target), text);
    ASSERT_TRUE(written.ok()) << written.error().text;
  }
  static std::optional<std::string> get(const char* target) {
    auto text = read_secret_text(entry(target));
    if (!text.ok()) return std::nullopt;
    return text.value();
  }
};

TEST_F(KeyringTest, CloudSpeechKeysUseTheirEntries) {
  for (const char* engine : {"groq", "openai", "whatever"})
    EXPECT_EQ(dictation::set_stt_key(engine, " \t ").error().text, "Paste the API key first.") << engine;
  EXPECT_EQ(dictation::set_stt_key("Groq", "k").error().text, "Unknown provider");
  EXPECT_EQ(dictation::clear_stt_key("Groq").error().text, "Unknown provider");

  ASSERT_TRUE(dictation::set_stt_key("openai", "  sk-open \n").ok());
  EXPECT_EQ(get("byok-openai"), "sk-open");
  EXPECT_EQ(dictation::has_stt_key("openai"), true);
  EXPECT_EQ(dictation::has_stt_key("mistral"), false);
  EXPECT_EQ(dictation::has_stt_key("local"), false);

  ASSERT_TRUE(dictation::set_stt_key("groq", "gsk").ok());
  EXPECT_EQ(get("stt-groq"), "gsk");
  EXPECT_EQ(dictation::has_stt_key("groq"), true);
  ASSERT_TRUE(dictation::clear_stt_key("groq").ok());
  EXPECT_EQ(dictation::has_stt_key("groq"), false);
  EXPECT_TRUE(dictation::clear_stt_key("groq").ok()) << "a missing key counts as deleted";
}

TEST_F(KeyringTest, ZohoConnectionFollowsTheStoredRecordsAndDisconnectRemovesBoth) {
  EXPECT_FALSE(ats::zoho_is_connected());
  put("zoho-recruit-client", R"({"client_id":"i","client_secret":"s"})");
  EXPECT_FALSE(ats::zoho_is_connected()) << "no sign-in, whatever the client entry holds";
  put("zoho-recruit", R"({"refresh_token":"r"})");
  EXPECT_TRUE(ats::zoho_is_connected()) << "old sign-in with readable client credentials";
  put("zoho-recruit-client", "garbage");
  EXPECT_FALSE(ats::zoho_is_connected());
  // The revocation of the disconnect below goes to a refused local address, here one of the allowed hosts.
  ats::ZohoHosts hosts = ats::default_zoho_hosts();
  hosts.accounts_hosts.push_back("127.0.0.1");
  ats::set_zoho_hosts(hosts);
  put("zoho-recruit", R"({"refresh_token":"r","accounts_server":"https://127.0.0.1:1"})");
  EXPECT_TRUE(ats::zoho_is_connected());
  EXPECT_EQ(ats::zoho_status(), true);

  ASSERT_TRUE(ats::zoho_disconnect().ok());
  ats::set_zoho_hosts(ats::default_zoho_hosts());
  EXPECT_FALSE(get("zoho-recruit"));
  EXPECT_FALSE(get("zoho-recruit-client"));
  EXPECT_EQ(ats::zoho_status(), false);
  EXPECT_TRUE(ats::zoho_disconnect().ok()) << "nothing stored is fine";
}

TEST_F(KeyringTest, CalendarDisconnectRemovesTheCountAndItsPieces) {
  auto root = std::filesystem::temp_directory_path() / ("keyring-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "data");
  shell::FakeShell shell(root);
  put("calendar-microsoft", "2");
  put("calendar-microsoft-0", "{\"refresh");
  put("calendar-microsoft-1", "_token\":\"x\"}");
  EXPECT_EQ(calendar::disconnect_calendar(shell), nullptr);
  for (const char* t : {"calendar-microsoft", "calendar-microsoft-0", "calendar-microsoft-1"})
    EXPECT_FALSE(get(t)) << t;
  EXPECT_EQ(calendar::calendar_status(shell), nullptr);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace parlavine
