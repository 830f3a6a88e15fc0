// The calendar sign-in's tokens in the system keyring, and the one way every calendar reader gets a usable
// Microsoft Graph access token. The record is compact JSON cut into secrets "calendar-microsoft-0", "-1", ...
// of 2400 bytes each; the entry "calendar-microsoft" holds the number of pieces as text and is written last,
// so it marks a complete save.
//
// Loading, refreshing and saving run under one process-wide lock: concurrent callers never refresh twice
// and never read a half-written record. A save that fails keeps the new tokens in memory for this run and
// is tried again on the next use. A refresh that the identity platform refused is not tried again for
// 60 s, doubling up to 15 minutes; one that never reached it (no connection, name resolution, TLS, time-out)
// is tried again on the next use 5 s later at the soonest. Meanwhile the last error is answered without a
// request. A new sign-in or a disconnect ends the pause.
//
// Threads: any thread but the UI thread (a refresh makes a request of up to 30 s); disconnect_calendar()
// runs on the main thread and only touches the keyring.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::calendar {

struct StoredTokens {
  std::string access_token;
  std::string refresh_token;  // empty when the sign-in answer had none
  std::int64_t expires_at = 0;  // Unix seconds from which the access token counts as expired
  std::string client_id;
  std::string tenant = "common";
};

inline constexpr const char* kTokenTarget = "calendar-microsoft";
inline constexpr std::size_t kPieceBytes = 2400;
inline constexpr const char* kCalendarScope = "offline_access Calendars.Read User.Read";

// The stored form: compact JSON, keys in field order.
std::string stored_tokens_json(const StoredTokens& tokens);
// nullopt when a required key is missing, a type is wrong, a key repeats or text follows the object.
std::optional<StoredTokens> read_stored_tokens(std::string_view json);
// The count entry as an unsigned decimal with an optional "+"; 0 for anything else or when unreadable.
std::uint64_t parse_piece_count(std::string_view text);
std::uint64_t read_calendar_piece_count();

// `now` + `expires_in` - 60 (a minute's margin), held within the range of the type.
std::int64_t expiry_after(std::int64_t now, std::int64_t expires_in);

// A usable access token, refreshed first when it has expired. Errors: "Calendar not connected", or the
// refresh's text (request_microsoft_token), unchanged.
Result<std::string> valid_calendar_token();
// Replaces the stored record (a new sign-in). Error: "Couldn't open the system keyring: ..." or
// "Couldn't save the calendar sign-in: ..."; the tokens are then kept in memory for this run, and the keyring
// keeps the earlier record (the pieces already overwritten are put back).
Result<void> save_calendar_tokens(const StoredTokens& tokens);
// Forgets the sign-in: the keyring entries and what is kept in memory. Never fails.
void delete_calendar_tokens();
// Removes the key "tokens" of the legacy store file calendar_auth.json; writes only when it was there.
void drop_legacy_calendar_tokens(shell::Shell& shell);
// The command: delete_calendar_tokens(), then drop_legacy_calendar_tokens(); nothing is sent to Microsoft.
void disconnect_calendar_tokens(shell::Shell& shell);

// Tests: forgets what is kept in memory (unsaved tokens, the refresh pause), as a restart would.
void forget_calendar_token_memory_for_tests();

}  // namespace parlavine::calendar
