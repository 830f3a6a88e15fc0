// The calendar's texts for the user, word for word.
#pragma once

namespace parlavine::calendar {

inline constexpr const char* kNotConnected = "Calendar not connected";
inline constexpr const char* kOpenKeyringPrefix = "Couldn't open the system keyring: ";
inline constexpr const char* kSaveSignInPrefix = "Couldn't save the calendar sign-in: ";
inline constexpr const char* kSignInFailedPrefix = "Microsoft sign-in failed: ";
// An answer of the token endpoint that says nothing of the grant (a proxy's page, invalid_client, 404), then
// its status.
inline constexpr const char* kMicrosoftUnreachablePrefix = "Couldn't reach Microsoft sign-in: ";
// The page's calendar row and Meetings tab, while the identity platform refuses the stored sign-in.
inline constexpr const char* kRenewSignIn =
    "Your Microsoft 365 sign-in needs to be renewed: Microsoft no longer accepts it. Connect again to have "
    "calendar meetings recorded by themselves.";
inline constexpr const char* kNoAppRegistration =
    "This build of YAVO Parlavine has no Microsoft 365 app registration (the build setting "
    "PARLAVINE_CALENDAR_CLIENT_ID), so it can't connect a calendar.";
inline constexpr const char* kSignInTimedOut = "Sign-in timed out — click Connect to try again.";
inline constexpr const char* kStateMismatch = "Sign-in response didn't match this request";
inline constexpr const char* kNoCode = "Microsoft didn't return a sign-in code";
inline constexpr const char* kAccountPrefix = "Couldn't read account info (";
inline constexpr const char* kCalendarLoadPrefix = "Couldn't load your calendar (";
// The HTTPS client's own text, as the pages show it.
inline constexpr const char* kSendingRequestPrefix = "error sending request for url (";

}  // namespace parlavine::calendar
