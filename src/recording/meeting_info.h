// Meeting details of a recording that belongs to a meeting application: call kind, application, window
// title, and from the calendar meeting in progress the subject, attendees, the likely candidate's
// address, the interview guess and the participants line.
//
// Threads: any thread; pure (the calendar meeting is asked by the caller: meeting_lookup.h, watch.cpp).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "recording/detection.h"
#include "recording/env.h"
#include "recording/recording_state.h"

namespace parlavine::recording {

// Consumer mail domains: a user's address there names no employer, so its domain names no colleagues.
inline constexpr std::array<std::string_view, 25> PERSONAL_MAIL_DOMAINS = {
    "icloud.com",  "me.com",     "gmail.com",   "googlemail.com", "outlook.com", "hotmail.com", "live.com",
    "msn.com",     "hotmail.fr", "live.fr",     "outlook.fr",     "yahoo.com",   "yahoo.fr",    "proton.me",
    "protonmail.com", "gmx.de",  "gmx.ch",      "gmx.net",        "web.de",      "free.fr",     "orange.fr",
    "wanadoo.fr",  "sfr.fr",     "bluewin.ch",  "laposte.net"};

// Sets call_kind, captured_app, meeting_window_title, subject, attendees, candidate_email,
// looks_like_candidate_meeting and other_party (all replaced; cleared without a meeting). The user's own
// addresses are info.self_email and `own_addresses` (the account's, CalendarAccount::addresses): attendees
// at one of them are the user, at the domain of one outside PERSONAL_MAIL_DOMAINS colleagues. Without any
// there is no candidate_email: the user and colleagues can't be told from the candidate.
void apply_meeting_details(RecordingInfo& info, const std::string& app_name,
                           const std::optional<std::string>& window_title,
                           const std::optional<calendar::CalendarMeeting>& meeting,
                           const std::vector<std::string>& own_addresses = {});

// Subject holds a candidate keyword (English or French) or a job reference "J" + 3..6 digits.
bool looks_like_interview(std::string_view subject);
// At most three words of letters, spaces, "-" and "'".
bool looks_like_person_name(std::string_view text);

}  // namespace parlavine::recording
