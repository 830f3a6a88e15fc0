// The token store in the real keyring (gnome-keyring of scripts/test-env.sh): pieces are raw bytes, so a
// record cut inside a UTF-8 character reads back whole; a disconnect leaves no calendar entry behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/temp_files.h"
#include "calendar/calendar_commands.h"
#include "calendar/clock.h"
#include "calendar/token_store.h"
#include "core/credentials.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"

namespace parlavine::calendar {
namespace {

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
  EXPECT_EQ(count.value(), "3");
  auto token = valid_calendar_token();
  ASSERT_TRUE(token.ok()) << token.error().text;
  EXPECT_EQ(token.value(), t.access_token);

  EXPECT_EQ(disconnect_calendar(shell), nullptr);
  EXPECT_EQ(valid_calendar_token().error().text, "Calendar not connected");
  for (const char* target : {"calendar-microsoft", "calendar-microsoft-0", "calendar-microsoft-1", "calendar-microsoft-2"})
    EXPECT_FALSE(has_entry(target)) << target;
  set_calendar_clock({});
}

}  // namespace
}  // namespace parlavine::calendar
