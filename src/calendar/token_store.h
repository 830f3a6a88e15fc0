// The calendar sign-in's tokens in the system keyring, and the one way every calendar reader gets a usable
// Microsoft Graph access token. The record is compact JSON cut into secrets of 2400 bytes each; the entry
// "calendar-microsoft" holds the number of pieces and their generation as text ("3:2": pieces
// "calendar-microsoft-g2-0" to "-g2-2"; a plain "3", as earlier versions wrote it: "calendar-microsoft-0" to
// "-2"). A save writes its pieces under the generation the count doesn't name, switches the count to them
// last and then removes the earlier generation's, so a save cut short at any point, by a failure or a
// kill, leaves the earlier record or the new one, never a mix.
//
// Loading, refreshing and saving run under one process-wide lock: concurrent callers never refresh twice
// and never read a half-written record. A save that fails keeps the new tokens in memory for this run and
// is tried again on the next use. A refresh that the identity platform refused is not tried again for
// 60 s, doubling up to 15 minutes; one that met no refusal (no connection, name resolution, TLS, time-out, an
// outage, any other answer without a token: TokenVerdict::kNone) is tried again on the next use 5 s later at
// the soonest. Meanwhile the last error is answered without a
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
// An unsigned decimal with an optional "+"; 0 for anything else.
std::uint64_t parse_piece_count(std::string_view text);

// What the count entry names: `count` pieces of `generation` (0: the earlier versions' names).
struct PieceIndex {
  std::uint64_t count = 0;  // 0: not connected
  std::uint64_t generation = 0;
};
// "<count>" (generation 0) or "<count>:<generation>" with a generation above 0; a count of 0 for anything
// else.
PieceIndex parse_piece_index(std::string_view text);
std::string piece_index_text(const PieceIndex& index);
// "calendar-microsoft-<index>" for generation 0, else "calendar-microsoft-g<generation>-<index>".
std::string calendar_piece_target(std::uint64_t generation, std::uint64_t index);
// The count entry; a count of 0 when it is absent or unreadable.
PieceIndex read_calendar_piece_index();
std::uint64_t read_calendar_piece_count();
// The record the keyring holds (what the next start reads); nullopt when there is none or it can't be read.
std::optional<StoredTokens> read_saved_calendar_tokens();

// `now` + `expires_in` - 60 (a minute's margin), held within the range of the type.
std::int64_t expiry_after(std::int64_t now, std::int64_t expires_in);

// A usable access token, refreshed first when it has expired. Errors: "Calendar not connected", or the
// refresh's text (request_microsoft_token), unchanged.
Result<std::string> valid_calendar_token();
// Whether the identity platform refuses the stored sign-in: its last verdict on a refresh was a refusal
// (invalid_grant after a password change, a revoked sign-in, an administrator's policy), which never heals by
// itself; a lost connection, an outage or an answer without a token since does not change that. False again
// after a refresh that brings a token, a new sign-in or a disconnect. Local: no request; known once a refresh
// was tried in this run.
bool calendar_sign_in_refused();
// Replaces the stored record (a new sign-in). Error: "Couldn't open the system keyring: ..." or
// "Couldn't save the calendar sign-in: ..."; the tokens are then kept in memory for this run, and the keyring
// keeps the earlier record (the new pieces are written beside it and removed again).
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
