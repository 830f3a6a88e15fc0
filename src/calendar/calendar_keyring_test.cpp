// The token store in the real keyring (gnome-keyring of scripts/test-env.sh): pieces are raw bytes, so a
// record cut inside a UTF-8 character reads back whole; a disconnect leaves no calendar entry behind; a
// process killed at any step of a save leaves the old record or the new one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/testing/temp_files.h"
#include "calendar/calendar_commands.h"
#include "calendar/clock.h"
#include "calendar/token_store.h"
#include "core/credentials.h"
#include "platform/keyring/keyring.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"

namespace parlavine::calendar {
namespace {

constexpr std::int64_t kNow = 1741082400;

StoredTokens record(std::size_t pieces, const std::string& name) {
  return StoredTokens{name + std::string((pieces - 1) * kPieceBytes, 'x'), "r", kNow + 600, "client-1", "common"};
}

bool has_entry(const std::string& target) {
  auto entry = credential_entry(target);
  return entry.ok() && read_secret_bytes(entry.value()).ok();
}

TEST(CalendarKeyring, PiecesKeepSplitCharactersAndDisconnectLeavesNothing) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-env.sh";
  store::forget_open_stores_for_tests();
  testing::TempDir tmp("calendar-keyring");
  shell::FakeShell shell(tmp.path);
  set_calendar_clock({[] { return std::chrono::system_clock::time_point(std::chrono::seconds(1741082400)); }, {}});
  delete_calendar_tokens();

  StoredTokens t{"", "refresh-é", 1741082400 + 600, "client-1", "common"};
  // "é" (two bytes) straddles the end of the first 2400-byte piece.
  const std::size_t before = stored_tokens_json(t).find("\"access_token\":\"") + 16;
  t.access_token = std::string(2399 - before, 'a') + "é" + std::string(3000, 'z');
  ASSERT_EQ(stored_tokens_json(t).substr(2399, 2), "é");
  auto saved = save_calendar_tokens(t);
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  EXPECT_EQ(read_calendar_piece_count(), 3u);
  auto count = read_secret_text(credential_entry(kTokenTarget).value());
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value(), "3:1");  // three pieces of the first generation
  auto token = valid_calendar_token();
  ASSERT_TRUE(token.ok()) << token.error().text;
  EXPECT_EQ(token.value(), t.access_token);

  EXPECT_EQ(disconnect_calendar(shell), nullptr);
  EXPECT_EQ(valid_calendar_token().error().text, "Calendar not connected");
  for (const char* target : {"calendar-microsoft", "calendar-microsoft-g1-0", "calendar-microsoft-g1-1",
                             "calendar-microsoft-g1-2"})
    EXPECT_FALSE(has_entry(target)) << target;
  set_calendar_clock({});
}

// The real keyring, with the process killed (SIGKILL) before its change number `kill_at` (a write or a
// removal).
class KillingKeyring final : public keyring::Keyring {
 public:
  explicit KillingKeyring(int kill_at) : inner_(keyring::make_secret_service_keyring()), kill_at_(kill_at) {}
  keyring::Answer<std::optional<keyring::Secret>> read(std::string_view s, std::string_view t) override {
    return inner_->read(s, t);
  }
  keyring::Answer<bool> write(std::string_view s, std::string_view t, const keyring::Secret& secret) override {
    change();
    return inner_->write(s, t, secret);
  }
  keyring::Answer<bool> remove(std::string_view s, std::string_view t) override {
    change();
    return inner_->remove(s, t);
  }

 private:
  void change() {
    if (changes_++ == kill_at_) ::kill(::getpid(), SIGKILL);
  }
  std::unique_ptr<keyring::Keyring> inner_;
  int kill_at_;
  int changes_ = 0;
};

TEST(CalendarKeyring, AProcessKilledAtAnyStepOfASaveLeavesTheOldRecordOrTheNewOne) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-env.sh";
  const StoredTokens old_record = record(2, "old"), new_record = record(3, "new");
  for (int kill_at = 0;; ++kill_at) {
    SCOPED_TRACE("killed before change " + std::to_string(kill_at));
    delete_calendar_tokens();
    ASSERT_TRUE(save_calendar_tokens(old_record).ok());
    // The save in a process of its own: this binary again, running only the helper below.
    pid_t run = fork();
    if (run == 0) {
      ::setenv("PARLAVINE_KILLED_SAVE_AT", std::to_string(kill_at).c_str(), 1);
      execl("/proc/self/exe", "calendar_keyring_test", "--gtest_filter=CalendarKeyringHelper.KilledSave",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    forget_calendar_token_memory_for_tests();
    auto now = read_saved_calendar_tokens();
    ASSERT_TRUE(now) << "neither record";
    if (WIFEXITED(status)) {  // the save ran to its end before change `kill_at`
      ASSERT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(now->access_token, new_record.access_token);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(now->access_token == old_record.access_token || now->access_token == new_record.access_token);
  }
  delete_calendar_tokens();
}

// The killed run of AProcessKilledAtAnyStepOfASaveLeavesTheOldRecordOrTheNewOne. Skipped unless that test
// starts it.
TEST(CalendarKeyringHelper, KilledSave) {
  const char* kill_at = std::getenv("PARLAVINE_KILLED_SAVE_AT");
  if (!kill_at) GTEST_SKIP() << "started only by AProcessKilledAtAnyStepOfASaveLeavesTheOldRecordOrTheNewOne";
  set_credential_keyring(std::make_shared<KillingKeyring>(std::atoi(kill_at)));
  const auto saved = save_calendar_tokens(record(3, "new"));
  if (!saved.ok()) ADD_FAILURE() << saved.error().text;
}

}  // namespace
}  // namespace parlavine::calendar
