#include "calendar/calendar_commands.h"

#include "calendar/sign_in.h"
#include "calendar/texts.h"

namespace parlavine::calendar {

namespace {

OrderedJson optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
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

Result<OrderedJson> connect_calendar(shell::Shell& shell) {
  PV_TRY(CalendarAccount account, connect_calendar_account(shell));
  return account_json(account);
}

OrderedJson calendar_status(shell::Shell&) try {
  auto token = valid_calendar_token();
  if (!token.ok()) return nullptr;
  auto account = fetch_account(*token);
  if (!account.ok()) return nullptr;
  return account_json(*account);
} catch (const std::exception&) {
  return nullptr;  // the page only learns that no account is usable
}

Result<OrderedJson> calendar_status_command(shell::Shell& shell) {
  OrderedJson status = calendar_status(shell);
  if (status.is_null() && calendar_sign_in_refused()) return make_error(kRenewSignIn);
  return status;
}

Result<OrderedJson> upcoming_meetings_command(shell::Shell& shell) {
  auto fetched = fetch_upcoming_meetings(shell);
  if (!fetched.ok() && calendar_sign_in_refused()) return make_error(kRenewSignIn);
  PV_TRY(auto meetings, std::move(fetched));
  OrderedJson out = OrderedJson::array();
  for (const UpcomingMeeting& m : meetings) out.push_back(upcoming_meeting_json(m));
  return out;
}

OrderedJson disconnect_calendar(shell::Shell& shell) {
  disconnect_calendar_tokens(shell);
  return nullptr;
}

}  // namespace parlavine::calendar
