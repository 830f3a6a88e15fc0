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

#include "calendar/calendar.h"
#include "recording/detection.h"
#include "recording/env.h"
#include "recording/recording_state.h"

namespace parlavine::recording {

inline constexpr std::array<std::string_view, 20> PERSONAL_MAIL_DOMAINS = {
    "icloud.com", "me.com",   "gmail.com",  "googlemail.com", "outlook.com", "hotmail.com", "live.com",
    "msn.com",    "yahoo.com", "proton.me", "protonmail.com", "gmx.de",      "gmx.ch",      "gmx.net",
    "web.de",     "free.fr",  "orange.fr",  "wanadoo.fr",     "bluewin.ch",  "laposte.net"};

// Sets call_kind, captured_app, meeting_window_title, subject, attendees, candidate_email,
// looks_like_candidate_meeting and other_party (all replaced; cleared without a meeting). Without
// info.self_email there is no candidate_email: the user and colleagues can't be told from the candidate.
void apply_meeting_details(RecordingInfo& info, const std::string& app_name,
                           const std::optional<std::string>& window_title,
                           const std::optional<calendar::CalendarMeeting>& meeting);

// Subject holds a candidate keyword (English or French) or a job reference "J" + 3..6 digits.
bool looks_like_interview(std::string_view subject);
// At most three words of letters, spaces, "-" and "'".
bool looks_like_person_name(std::string_view text);

}  // namespace parlavine::recording
