#include "calendar/calendar_commands.h"

#include <charconv>

#include "core/credentials.h"
#include "core/least_forms.h"

namespace parlavine::calendar {

namespace {

constexpr const char* kTokenTarget = "calendar-microsoft";

OrderedJson optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

// The piece count stored in the entry `calendar-microsoft`: digits with an optional "+"; else 0.
std::size_t stored_piece_count(const CredentialEntry& entry) {
  auto text = read_secret_text(entry);
  if (!text.ok()) return 0;
  std::string_view digits = text.value();
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::size_t count = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return count;
}

}  // namespace

OrderedJson account_json(const CalendarAccount& account) {
  OrderedJson out = OrderedJson::object();
  out["display_name"] = optional_text(account.display_name);
  out["email"] = optional_text(account.email);
  return out;
}

OrderedJson upcoming_meeting_json(const UpcomingMeeting& meeting) {
  OrderedJson out = OrderedJson::object();
  out["id"] = meeting.id;
  out["subject"] = optional_text(meeting.subject);
  out["start"] = meeting.start;
  out["end"] = meeting.end;
  out["attendee_count"] = meeting.attendee_count;
  out["is_online"] = meeting.is_online;
  out["record"] = meeting.record;
  return out;
}

Result<OrderedJson> connect_calendar(shell::Shell&) { return make_error(kNotBuiltText); }

OrderedJson calendar_status(shell::Shell&) {
  auto token = valid_calendar_token();
  if (!token.ok()) return nullptr;
  auto account = fetch_account(*token);
  if (!account.ok()) return nullptr;
  return account_json(*account);
}

Result<OrderedJson> upcoming_meetings_command(shell::Shell& shell) {
  PV_TRY(auto meetings, upcoming_meetings(shell));
  OrderedJson out = OrderedJson::array();
  for (const UpcomingMeeting& m : meetings) out.push_back(upcoming_meeting_json(m));
  return out;
}

OrderedJson disconnect_calendar(shell::Shell& shell) {
  auto count_entry = credential_entry(kTokenTarget);
  if (count_entry.ok()) {
    const std::size_t pieces = stored_piece_count(count_entry.value());
    (void)remove_secret(count_entry.value());
    for (std::size_t i = 0; i < pieces; ++i) {
      auto piece = credential_entry(std::string(kTokenTarget) + "-" + std::to_string(i));
      if (piece.ok()) (void)remove_secret(piece.value());
    }
  }
  drop_legacy_calendar_tokens(shell);
  return nullptr;
}

}  // namespace parlavine::calendar
