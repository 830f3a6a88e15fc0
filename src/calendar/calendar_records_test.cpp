// The calendar's pure parts: Graph records and times, the meeting choices, the stored token record, the
// sign-in's URL, query and verdict.
#include <gtest/gtest.h>

#include "calendar/calendar_commands.h"
#include "calendar/graph.h"
#include "calendar/meeting.h"
#include "calendar/sign_in.h"
#include "calendar/token_endpoint.h"
#include "calendar/token_store.h"

namespace parlavine::calendar {
namespace {

TimePoint at(const char* text) { return *parse_rfc3339(text); }

TEST(GraphTime, FixedPatternReadAsUtc) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2025-03-04T09:30:00.0000000", "2025-03-04T09:30:00+00:00"},
      {"2025-03-04T09:30:00", "2025-03-04T09:30:00+00:00"},
      {"2025-03-04T09:30:00.1234567891", "2025-03-04T09:30:00.123456789+00:00"},
      {"2025-03-04T09:30:00.5", "2025-03-04T09:30:00.500+00:00"},
      {"2025-03-04T09:30:00.000250", "2025-03-04T09:30:00.000250+00:00"},
      {"2024-02-29T23:59:59", "2024-02-29T23:59:59+00:00"},
      {"2025-03-04T09:30:00Z", std::nullopt},
      {"2025-03-04T09:30:00+01:00", std::nullopt},
      {"2025-03-04T09:30:00 ", std::nullopt},
      {"2025-03-04T09:30:00.", std::nullopt},
      {"2025-13-04T09:30:00", std::nullopt},
      {"2025-03-04T24:00:00", std::nullopt},
      {"2025-02-29T10:00:00", std::nullopt},
      {"2025-03-04 09:30:00", std::nullopt},
      {"1012-02-29T12:00:00", std::nullopt},
      {"9999-12-31T23:59:59", std::nullopt},
  };
  for (const auto& [text, utc] : cases) {
    auto t = parse_graph_time(text);
    EXPECT_EQ(t ? std::optional(format_utc(*t)) : std::nullopt, utc) << text;
  }
  EXPECT_EQ(format_utc(at("2025-03-04T10:30:00+01:00")), "2025-03-04T09:30:00+00:00");
  EXPECT_FALSE(parse_rfc3339("2025-03-04T09:30:00"));
}

TEST(GraphRecords, ReadingRules) {
  struct Case {
    const char* body;
    bool readable;
  };
  const Case cases[] = {
      {R"({"value": []})", true},
      {R"({})", false},
      {R"({"value": null})", false},
      {R"({"value": [], "@odata.nextLink": "https://x", "@odata.context": 5})", true},
      {R"({"value": []} x)", false},
      {R"({"value": [], "value": []})", false},
      {R"({"value": [{"id": "a", "subject": null}]})", true},
      {R"({"value": [{"attendees": null}]})", false},
      {R"({"value": [{"attendees": [{"type": "required"}]}]})", false},
      {R"({"value": [{"attendees": [{"emailAddress": {"name": "N"}}]}]})", true},
      {R"({"value": [{"start": null}]})", true},
      {R"({"value": [{"start": {}}]})", false},
      {R"({"value": [{"start": "2025-03-04T09:30:00"}]})", false},
      {R"({"value": [{"isAllDay": null}]})", false},
      {R"({"value": [{"subject": 5}]})", false},
      {R"({"value": [{"id": "a", "id": "b"}]})", false},
      {R"({"value": [{"start": {"dateTime": "x", "timeZone": "UTC"}}]})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(read_calendar_view(c.body).has_value(), c.readable) << c.body;

  auto view = read_calendar_view(R"({"value": [{"id": "a", "subject": null,
      "attendees": [{"emailAddress": {"name": "N"}}]}, {}]})");
  ASSERT_TRUE(view);
  ASSERT_EQ(view->value.size(), 2u);
  const CalendarEvent& e = view->value[0];
  EXPECT_EQ(e.id, "a");
  EXPECT_FALSE(e.subject);
  ASSERT_EQ(e.attendees.size(), 1u);
  EXPECT_EQ(e.attendees[0].email_address.name, "N");
  EXPECT_FALSE(e.attendees[0].email_address.address);
  EXPECT_FALSE(view->value[1].id || view->value[1].start || view->value[1].is_all_day);
}

CalendarEvent event(std::optional<std::string> id, std::optional<std::string> start, bool all_day = false,
                    bool cancelled = false) {
  CalendarEvent e;
  e.id = std::move(id);
  e.subject = e.id ? std::optional("Subject " + *e.id) : std::nullopt;
  if (start) e.start = GraphDateTime{*start};
  e.is_all_day = all_day;
  e.is_cancelled = cancelled;
  return e;
}

TEST(MeetingInProgress, NearestStartInWholeMinutesAndGraphOrderOnTies) {
  const TimePoint now = at("2025-03-04T10:00:00Z");
  struct Case {
    const char* what;
    std::vector<CalendarEvent> events;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"running for 50 min, or starting in 90 s",
       {event("long", "2025-03-04T09:10:00"), event("soon", "2025-03-04T10:01:30")}, "soon"},
      {"3:10 and 3:50 ago tie at 3 minutes",
       {event("a", "2025-03-04T09:56:50"), event("b", "2025-03-04T09:56:10")}, "a"},
      {"59 s ahead beats 61 s ago", {event("past", "2025-03-04T09:58:59"), event("ahead", "2025-03-04T10:00:59")},
       "ahead"},
      {"all-day and cancelled left out",
       {event("d", "2025-03-04T10:00:00", true), event("c", "2025-03-04T10:00:00", false, true)}, std::nullopt},
      {"unreadable starts count as farthest",
       {event("z", "2025-03-04T10:00:00Z"), event("none", std::nullopt), event("late", "2025-03-04T12:00:00")},
       "late"},
      {"only unreadable starts: the first", {event("z", "2025-03-04T10:00:00Z"), event("none", std::nullopt)}, "z"},
      {"a start centuries away counts as farthest",
       {event("old", "1700-01-01T00:00:00"), event("late", "2025-03-04T12:00:00")}, "late"},
      {"no events", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto m = choose_current_meeting(c.events, now);
    EXPECT_EQ(m ? m->id : std::nullopt, c.chosen) << c.what;
  }
  CalendarEvent anonymous = event(std::nullopt, "2025-03-04T10:00:00");
  anonymous.attendees = {{{"Ann", "ann@x.com"}}, {{std::nullopt, "bob@y.com"}}};
  auto m = choose_current_meeting({anonymous}, now);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->id);
  ASSERT_EQ(m->attendees.size(), 2u);
  EXPECT_EQ(m->attendees[1].address, "bob@y.com");
  EXPECT_FALSE(m->attendees[1].name);
}

TEST(MeetingQueries, ExactFormEncodedWindows) {
  const TimePoint now = at("2025-03-04T10:00:00Z");
  EXPECT_EQ(http::form_encode(current_meeting_query(now)),
            "startDateTime=2025-03-04T09%3A50%3A00%2B00%3A00&endDateTime=2025-03-04T10%3A02%3A00%2B00%3A00"
            "&%24select=id%2Csubject%2Cattendees%2Cstart%2CisAllDay%2CisCancelled");
  EXPECT_EQ(http::form_encode(upcoming_query(now)),
            "startDateTime=2025-03-04T10%3A00%3A00%2B00%3A00&endDateTime=2025-03-11T10%3A00%3A00%2B00%3A00"
            "&%24select=id%2Csubject%2Cattendees%2Cstart%2Cend%2CisAllDay%2CisCancelled%2CisOnlineMeeting"
            "&%24orderby=start%2FdateTime&%24top=100");
}

TEST(UpcomingMeetings, ShownEventsAndTheirJson) {
  auto view = read_calendar_view(R"({"value": [
      {"id": "a", "subject": "Interview", "start": {"dateTime": "2025-03-04T09:30:00.0000000"},
       "end": {"dateTime": "2025-03-04T10:00:00.0000000"}, "isOnlineMeeting": true,
       "attendees": [{"emailAddress": {"address": "x@y.z"}}, {"emailAddress": {}}]},
      {"id": "day", "start": {"dateTime": "2025-03-04T00:00:00"}, "isAllDay": true},
      {"id": "gone", "start": {"dateTime": "2025-03-04T11:00:00"}, "isCancelled": true},
      {"start": {"dateTime": "2025-03-04T11:00:00"}},
      {"id": "zulu", "start": {"dateTime": "2025-03-04T11:00:00Z"}},
      {"id": "nostart"},
      {"id": "B", "subject": null, "start": {"dateTime": "2025-03-04T12:00:00"}, "end": {"dateTime": "later"}},
      {"id": "b", "start": {"dateTime": "2025-03-04T13:00:00"}}]})");
  ASSERT_TRUE(view);
  OrderedJson out = OrderedJson::array();
  for (const UpcomingMeeting& m : upcoming_from_events(view->value, {"b", "nostart"}))
    out.push_back(upcoming_meeting_json(m));
  EXPECT_EQ(compact_json(out),
            R"([{"id":"a","subject":"Interview","start":"2025-03-04T09:30:00+00:00","end":"2025-03-04T10:00:00+00:00",)"
            R"("attendee_count":2,"is_online":true,"record":true},)"
            R"({"id":"B","subject":null,"start":"2025-03-04T12:00:00+00:00","end":"2025-03-04T12:00:00+00:00",)"
            R"("attendee_count":0,"is_online":false,"record":true},)"
            R"({"id":"b","subject":null,"start":"2025-03-04T13:00:00+00:00","end":"2025-03-04T13:00:00+00:00",)"
            R"("attendee_count":0,"is_online":false,"record":false}])");
}

TEST(StoredTokensRecord, CompactFormAndStrictReading) {
  const StoredTokens t{"acc", "ref", 1741080000, "cid", "common"};
  EXPECT_EQ(stored_tokens_json(t),
            R"({"access_token":"acc","refresh_token":"ref","expires_at":1741080000,"client_id":"cid","tenant":"common"})");
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":1,"client_id":"c"})", true},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1,"client_id":"c","extra":[1]})", true},
      {R"({"access_token":"a","expires_at":1,"client_id":"c"})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"1","client_id":"c"})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1,"client_id":"c"} {})", false},
  };
  for (const auto& [json, ok] : cases) EXPECT_EQ(read_stored_tokens(json).has_value(), ok) << json;
  EXPECT_EQ(read_stored_tokens(cases[0].first)->tenant, "common");
  EXPECT_EQ(expiry_after(1000, 3600), 4540);
  EXPECT_EQ(expiry_after(1000, INT64_MAX), INT64_MAX);
  EXPECT_EQ(expiry_after(-1000, INT64_MIN), INT64_MIN);
  for (auto [text, count] : std::vector<std::pair<const char*, std::uint64_t>>{
           {"0", 0}, {"abc", 0}, {" 2", 0}, {"2 ", 0}, {"+2", 2}, {"++2", 0}, {"", 0}, {"3", 3},
           {"18446744073709551616", 0}, {"-1", 0}})
    EXPECT_EQ(parse_piece_count(text), count) << text;
  // The count entry with its pieces' generation; a plain count names the earlier versions' pieces.
  struct Index {
    const char* text;
    std::uint64_t count, generation;
  } indexes[] = {{"3", 3, 0}, {"3:2", 3, 2}, {"+3:1", 3, 1}, {"3:0", 0, 0}, {"0:1", 0, 0}, {"3:", 0, 0},
                 {":2", 0, 0}, {"3:x", 0, 0}, {"3:2 ", 0, 0}, {"3:+2", 0, 0}, {"abc", 0, 0}};
  for (const Index& c : indexes) {
    const PieceIndex index = parse_piece_index(c.text);
    EXPECT_EQ(index.count, c.count) << c.text;
    EXPECT_EQ(index.generation, c.generation) << c.text;
  }
  EXPECT_EQ(piece_index_text({3, 2}), "3:2");
  EXPECT_EQ(calendar_piece_target(0, 1), "calendar-microsoft-1");
  EXPECT_EQ(calendar_piece_target(2, 0), "calendar-microsoft-g2-0");
}

TEST(TokenAnswer, RequiredKeysAndIntegerExpiry) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"access_token":"a","expires_in":3600,"token_type":"Bearer"})", true},
      {R"({"access_token":"a","refresh_token":null,"expires_in":3600})", true},
      {R"({"refresh_token":"r","expires_in":3600})", false},
      {R"({"access_token":"a"})", false},
      {R"({"access_token":"a","expires_in":"3600"})", false},
      {R"({"access_token":"a","expires_in":3600.5})", false},
      {R"({"access_token":"a","expires_in":99999999999999999999})", false},
      {"not json", false},
  };
  for (const auto& [body, ok] : cases) EXPECT_EQ(read_token_response(body).has_value(), ok) << body;
  EXPECT_FALSE(read_token_response(cases[1].first)->refresh_token);
}

TEST(SignIn, AuthorizeAddressAndChallenge) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(authorize_url("https://login.example", "0000-id", 43123, "STATE", "CHALLENGE"),
            "https://login.example/common/oauth2/v2.0/authorize?client_id=0000-id&response_type=code"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A43123&response_mode=query"
            "&scope=offline_access%20Calendars.Read%20User.Read&state=STATE&code_challenge=CHALLENGE"
            "&code_challenge_method=S256");
  const std::string page = signed_in_answer();
  const std::string body = page.substr(page.find("\r\n\r\n") + 4);
  EXPECT_EQ(body.size(), 147u);
  EXPECT_EQ(page, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 147\r\n\r\n" + body);
  EXPECT_EQ(sign_in_failed_answer().find("signed in"), std::string::npos);
}

TEST(SignIn, TheStateIsJudgedFirst) {
  struct Case {
    const char* target;
    std::string answer;  // the code, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"/?code=C&state=S", "C", true},
      {"/?state=S&code=", "", true},
      {"/?state=S&code", "", true},
      {"/?code=a&code=b&state=S", "b", true},
      {"/?code=a%2Bb+c&state=S", "a+b+c", true},
      {"/?c%6Fde=x&state=S", "Microsoft didn't return a sign-in code", false},
      {"/?state=S&error=access_denied&error_description=Denied%20by%20user", "Denied by user", false},
      {"/?error=access_denied&error_description=Denied%20by%20user", "Sign-in response didn't match this request",
       false},
      {"/?error=x&error_description=Pick+me&state=T", "Sign-in response didn't match this request", false},
      {"/?error=access_denied", "Sign-in response didn't match this request", false},
      {"/?state=S%20", "Sign-in response didn't match this request", false},
      {"/?state=S", "Microsoft didn't return a sign-in code", false},
      {"/favicon.ico", "Sign-in response didn't match this request", false},
  };
  for (const Case& c : cases) {
    auto verdict = judge_redirect(read_redirect_query(c.target), "S");
    EXPECT_EQ(verdict.ok(), c.ok) << c.target;
    EXPECT_EQ(verdict.ok() ? verdict.value() : verdict.error().text, c.answer) << c.target;
  }
}

}  // namespace
}  // namespace parlavine::calendar
