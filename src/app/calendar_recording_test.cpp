// The recording with the real calendar services wired in, against TLS stand-ins of the identity platform
// and Graph: a recording started during a meeting is named after it and lists its people, and the watch loop
// records a calendar meeting by itself; a reminder waits for an open toast to close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "app/wiring.h"
#include "base/testing/temp_files.h"
#include "base/testing/wait.h"
#include "calendar/calendar_commands.h"
#include "calendar/clock.h"
#include "calendar/endpoints.h"
#include "calendar/graph.h"
#include "calendar/sign_in.h"
#include "calendar/testing/browser.h"
#include "calendar/token_store.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "platform/audio/fake_audio.h"
#include "platform/http/testing/stub_server.h"
#include "platform/keyring/fake_keyring.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"
#include "recording/session.h"
#include "recording/watch.h"
#include "summaries/pipeline_internal.h"

namespace parlavine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::time_t kNow = 1741943100;  // 2025-03-14T09:05:00Z
constexpr uint32_t kTeamsPid = 4242;

class CalendarRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    store::forget_open_stores_for_tests();
    set_credential_keyring(keyring_);
    calendar::set_calendar_endpoints({server_.base_url(), server_.base_url(), "client-1", server_.ca_file()});
    calendar::set_calendar_clock({[] { return std::chrono::system_clock::from_time_t(kNow); }, {}});
    ASSERT_TRUE(calendar::save_calendar_tokens({"a1", "r1", kNow + 3600, "client-1", "common"}).ok());
    server_.set_routes(
        {{"/v1.0/me", {{{"body", R"({"displayName":"Jane Doe","mail":"jane@corp.com"})"}}}},
         {"/v1.0/me/calendarView",
          {{{"body", R"({"value":[{"id":"ev-7","subject":"Interview Ana Martin",
              "start":{"dateTime":"2025-03-14T09:03:00.0000000"},
              "attendees":[{"emailAddress":{"name":"Jane Doe","address":"jane@corp.com"}},
                           {"emailAddress":{"name":"Ana Martin","address":"ana.martin@gmail.com"}}]}]})"}}}}});

    fs::create_directories(root_ / "proc" / std::to_string(kTeamsPid));
    std::ofstream(root_ / "proc" / std::to_string(kTeamsPid) / "stat") << kTeamsPid << " (x) S 1 1 1";
    std::ofstream(root_ / "proc" / std::to_string(kTeamsPid) / "comm") << "teams\n";
    fs::create_symlink("/opt/app/teams", root_ / "proc" / std::to_string(kTeamsPid) / "exe");
    audio_.set_clients(std::vector<audio::MicrophoneClient>{{7, kTeamsPid, "teams", false}});

    env_.shell = &shell_;
    env_.state = &state_;
    env_.audio = &audio_;
    env_.windows = &windows_;
    env_.proc_root = root_ / "proc";
    env_.load_settings = [this]() -> Result<recording::RecordingSettings> {
      return recording::RecordingSettings{(root_ / "save").string(), (root_ / "private").string(), true};
    };
    env_.process_recording = [this](recording::RecordingInfo info, std::optional<std::string>,
                                    recording::SaveLocation) {
      std::lock_guard<std::mutex> l(mu_);
      processed_.push_back(std::move(info));
    };
    env_.now = [] { return kNow; };
    wire_calendar(env_, shell_);
  }
  void TearDown() override {
    calendar::delete_calendar_tokens();
    set_credential_keyring(nullptr);
    calendar::set_calendar_clock({});
    calendar::set_calendar_endpoints(calendar::default_calendar_endpoints());
    store::forget_open_stores_for_tests();
  }
  std::optional<recording::RecordingInfo> processed() {
    auto done = [this] {
      std::lock_guard<std::mutex> l(mu_);
      return !processed_.empty();
    };
    if (!testing::wait_until(done)) return std::nullopt;
    std::lock_guard<std::mutex> l(mu_);
    return processed_.front();
  }

  testing::TempDir tmp_{"calendar-recording"};
  const fs::path& root_ = tmp_.path;
  http::testing::StubServer server_{root_ / "stub", true};
  std::shared_ptr<keyring::FakeKeyring> keyring_ = std::make_shared<keyring::FakeKeyring>();
  shell::FakeShell shell_{root_};
  recording::RecordingState state_;
  audio::FakeAudioSystem audio_;
  desktop::FakeWindowList windows_;
  recording::RecordingEnv env_;
  std::mutex mu_;
  std::vector<recording::RecordingInfo> processed_;
};

TEST_F(CalendarRecording, ARecordingDuringAMeetingIsNamedAfterItAndListsItsPeople) {
  auto started = recording::begin_recording(env_);
  ASSERT_TRUE(started.ok()) << started.error().text;
  // The calendar answers beside the capture and fills the running record.
  ASSERT_TRUE(testing::wait_until([&] {
    auto running = recording::current_recording_info(state_);
    return running && running->meeting_subject == "Interview Ana Martin";
  }));
  EXPECT_EQ(recording::current_recording_info(state_)->self_email, "jane@corp.com");
  auto stopped = recording::finish_recording(env_);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  EXPECT_EQ(fs::path(stopped->info.folder).filename(), "2025-03-14 09.05 AM - Teams - Interview Ana Martin");
  std::ifstream in(fs::path(stopped->info.folder) / "meeting-info.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "Call: MS Teams\nSubject: Interview Ana Martin\nParticipants: Ana Martin");
  auto info = processed();
  ASSERT_TRUE(info);
  const std::string meeting_json = pretty_recording_info(*info);
  EXPECT_NE(meeting_json.find("\"meeting_attendees\": [\n    \"Jane Doe\",\n    \"Ana Martin\"\n  ]"),
            std::string::npos) << meeting_json;
  EXPECT_NE(meeting_json.find("\"candidate_email\": \"ana.martin@gmail.com\""), std::string::npos) << meeting_json;
}

// The account's mail is a personal one; its user principal name and other mails name the employer: the user
// at any of them, and colleagues at their domains, are told from the candidate.
TEST_F(CalendarRecording, TheUsersOwnAddressesAreAllTheAccountGives) {
  server_.set_routes(
      {{"/v1.0/me", {{{"body", R"({"displayName":"Jane Doe","mail":"jane@hotmail.fr",
          "userPrincipalName":"jane@corp.com","otherMails":["Jane.Doe@corp.fr"]})"}}}},
       {"/v1.0/me/calendarView",
        {{{"body", R"({"value":[{"id":"ev-7","subject":"Interview Ana Martin",
            "start":{"dateTime":"2025-03-14T09:03:00.0000000"},
            "attendees":[{"emailAddress":{"name":"Jane Doe","address":"jane@corp.com"}},
                         {"emailAddress":{"name":"Bob","address":"bob@corp.fr"}},
                         {"emailAddress":{"name":"Ana Martin","address":"ana.martin@gmail.com"}}]}]})"}}}}});
  auto started = recording::begin_recording(env_);
  ASSERT_TRUE(started.ok()) << started.error().text;
  ASSERT_TRUE(testing::wait_until([&] {
    auto running = recording::current_recording_info(state_);
    return running && running->meeting_subject == "Interview Ana Martin";
  }));
  auto running = recording::current_recording_info(state_);
  EXPECT_EQ(running->self_email, "jane@hotmail.fr");
  EXPECT_EQ(running->candidate_email, "ana.martin@gmail.com");
  EXPECT_EQ(running->other_party, "Bob, Ana Martin");
  ASSERT_TRUE(recording::finish_recording(env_).ok());
  EXPECT_TRUE(processed());
}

TEST_F(CalendarRecording, TheWatchLoopRecordsACalendarMeetingByItself) {
  recording::WatchState s;
  recording::watch_pass(env_, s, recording::WatchClock::time_point{} + 1000s);
  ASSERT_TRUE(testing::wait_until([&] { return shell_.created().size() == 1u; }));
  auto running = recording::current_recording_info(state_);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->meeting_subject, "Interview Ana Martin");
  EXPECT_EQ(shell_.created()[0].url, "toast.html?mode=recording&app=Teams&subject=Interview%20Ana%20Martin");
  (void)recording::finish_recording(env_);
  (void)processed();
}

// A calendar that can't be read for now is no answer: the watch loop's capture goes on, the toast says so,
// and it is kept; a calendar that answers with no meeting drops it and asks instead. (A sign-in that the
// identity platform refuses: ARefusedSignInPromptsUntilConnectSignsInAgain.)
TEST_F(CalendarRecording, TheWatchLoopKeepsItsCaptureWhenTheCalendarCantBeRead) {
  const nlohmann::json me = {{"body", R"({"displayName":"Jane Doe","mail":"jane@corp.com"})"}};
  struct Case {
    const char* name;
    nlohmann::json calendar_view;  // Graph's answer
    bool token_expired;            // the token has expired and the identity platform is out of service
    bool kept;
  };
  const Case cases[] = {
      {"Graph answers 500", {{"status", 500}, {"body", "x"}}, false, true},
      {"the identity platform out of service", {{"body", R"({"value":[]})"}}, true, true},
      {"no meeting", {{"body", R"({"value":[]})"}}, false, false},
  };
  size_t toasts = 0, processed_count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(calendar::save_calendar_tokens({"a1", "r1", c.token_expired ? kNow - 60 : kNow + 3600, "client-1",
                                                "common"}).ok());
    server_.set_routes({{"/v1.0/me", {me}},
                        {"/v1.0/me/calendarView", {c.calendar_view}},
                        {"/common/oauth2/v2.0/token", {{{"status", 503}, {"body", "Service Unavailable"}}}}});
    recording::WatchState s;
    recording::watch_pass(env_, s, recording::WatchClock::time_point{} + 1000s);
    ASSERT_TRUE(testing::wait_until([&] { return shell_.created().size() == toasts + 1; }));
    const std::string url = shell_.created()[toasts++].url;
    shell_.close_window("toast");
    if (!c.kept) {
      EXPECT_EQ(url, "toast.html?mode=prompt&app=Teams");
      EXPECT_TRUE(testing::wait_until([&] { return !recording::current_recording_info(state_); }));
      continue;
    }
    EXPECT_EQ(url, "toast.html?mode=recording&app=Teams&subject=");
    ASSERT_TRUE(recording::current_recording_info(state_)) << "the capture goes on";
    auto stopped = recording::finish_recording(env_);
    ASSERT_TRUE(stopped.ok()) << stopped.error().text;
    EXPECT_EQ(fs::path(stopped->info.folder).parent_path(), root_ / "save");
    EXPECT_TRUE(fs::exists(fs::path(stopped->info.folder) / "meeting-info.txt"));
    ++processed_count;
    EXPECT_TRUE(testing::wait_until([&] {
      std::lock_guard<std::mutex> l(mu_);
      return processed_.size() == processed_count;
    }));
  }
}

// The account lookup fails while the meeting is read: without the user's own address the candidate is not
// guessed among the attendees (the user, a colleague at the user's domain, the candidate). The account is
// asked again when the watch loop completes the details and again at the stop; when it answers then, the
// candidate is found; when it never does, no address is set and nothing is filed in Zoho Recruit or offered.
TEST_F(CalendarRecording, NoCandidateIsGuessedWithoutTheUsersAddress) {
  struct Case {
    const char* name;
    const char* subject;
    bool teams_joins;      // Record pressed before the call: the watch loop completes the details
    bool account_answers;  // at the second ask
  };
  const Case cases[] = {
      {"the account never answers", "Interview Ana Martin", false, false},
      {"the account never answers, a meeting that may not be an interview", "Catch-up", false, false},
      {"the account answers at the stop", "Interview Ana Martin", false, true},
      {"the account answers when the details are completed", "Interview Ana Martin", true, true},
  };
  const nlohmann::json unavailable = {{"status", 503}, {"body", "{}"}};
  const nlohmann::json account = {{"body", R"({"displayName":"Jane Doe","mail":"jane@corp.com"})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t events_before = shell_.events().size();
    {
      std::lock_guard<std::mutex> l(mu_);
      processed_.clear();
    }
    const nlohmann::json meeting = {
        {"id", "ev-7"},
        {"subject", c.subject},
        {"start", {{"dateTime", "2025-03-14T09:03:00.0000000"}}},
        {"attendees",
         {{{"emailAddress", {{"name", "Jane Doe"}, {"address", "jane@corp.com"}}}},
          {{"emailAddress", {{"name", "Bob Lee"}, {"address", "bob@corp.com"}}}},
          {{"emailAddress", {{"name", "Ana Martin"}, {"address", "ana.martin@gmail.com"}}}}}}};
    server_.set_routes({{"/v1.0/me", {unavailable}},
                        {"/v1.0/me/calendarView", {{{"body", nlohmann::json{{"value", {meeting}}}.dump()}}}}});
    if (c.teams_joins) audio_.set_clients(std::vector<audio::MicrophoneClient>{});
    ASSERT_TRUE(recording::begin_recording(env_).ok());
    ASSERT_TRUE(testing::wait_until([&] {
      auto g = state_.lock();
      return g.ok() && **g && (**g)->calendar_applied;
    }));
    EXPECT_FALSE(recording::current_recording_info(state_)->self_email);
    if (c.account_answers)
      server_.set_routes({{"/v1.0/me", {account}}});
    if (c.teams_joins) {
      audio_.set_clients(std::vector<audio::MicrophoneClient>{{7, kTeamsPid, "teams", false}});
      recording::WatchState s;
      recording::watch_pass(env_, s, recording::WatchClock::time_point{} + 1000s);
      ASSERT_EQ(recording::current_recording_info(state_)->captured_app, "Teams");
    }
    auto stopped = recording::finish_recording(env_);
    ASSERT_TRUE(stopped.ok()) << stopped.error().text;
    auto info = processed();
    ASSERT_TRUE(info);
    // The processing's hand-off, with Zoho Recruit chosen and connected.
    summaries::PipelineDeps deps = summaries::default_pipeline_deps();
    deps.transcribe = [](shell::Shell&, const recording::RecordingInfo&,
                         const fs::path& folder) -> Result<const LanguageRow*> {
      std::ofstream(folder / "transcript.md") << "# Transcript\n\n**[00:01] You:** Welcome, Ana.\n";
      return &kLanguages[0];
    };
    deps.load_settings = [](shell::Shell&) -> Result<Settings> {
      Settings s = default_settings();
      s.privacy_mode = PrivacyMode::local;
      s.ats_provider = "zoho_recruit";
      return s;
    };
    deps.zoho_is_connected = [] { return true; };
    std::vector<std::string> pushed;
    deps.push_and_report = [&](shell::Shell&, const std::string& folder) { pushed.push_back(folder); };
    summaries::process_recording_with(shell_, *info, deps);
    std::vector<nlohmann::json> offers;
    const auto events = shell_.events();
    for (size_t i = events_before; i < events.size(); ++i)
      if (events[i].name == "ats-status") offers.push_back(events[i].payload);

    if (c.account_answers) {
      EXPECT_EQ(info->self_email, "jane@corp.com");
      EXPECT_EQ(info->candidate_email, "ana.martin@gmail.com");
      EXPECT_EQ(info->other_party, "Bob Lee, Ana Martin");
      EXPECT_EQ(pushed, std::vector<std::string>{info->folder}) << "an interview is filed at once";
    } else {
      EXPECT_FALSE(info->self_email);
      EXPECT_FALSE(info->candidate_email) << *info->candidate_email;
      EXPECT_TRUE(pushed.empty()) << "filed under " << info->candidate_email.value_or("");
      EXPECT_TRUE(offers.empty()) << offers.front().dump();
    }
  }
}

// The identity platform refuses the stored sign-in (a changed password, a revoked sign-in): while it does, a
// call that takes the microphone brings the prompt, as with no calendar, and nothing is recorded by itself,
// whether the refusal was learnt before (the page's status check) or only by the capture's own lookup (that
// capture is then dropped). Once Connect signs in again, calendar meetings are recorded by themselves again.
TEST_F(CalendarRecording, ARefusedSignInPromptsUntilConnectSignsInAgain) {
  const nlohmann::json me = {{"body", R"({"displayName":"Jane Doe","mail":"jane@corp.com"})"}};
  const nlohmann::json view = {{"body", R"({"value":[{"id":"ev-7","subject":"Interview Ana Martin",
      "start":{"dateTime":"2025-03-14T09:03:00.0000000"},"attendees":[]}]})"}};
  const nlohmann::json refused = {
      {"status", 400},
      {"body", R"({"error":"invalid_grant","error_description":"AADSTS50173: the grant was revoked"})"}};
  ASSERT_TRUE(calendar::save_calendar_tokens({"a1", "r1", kNow - 60, "client-1", "common"}).ok());
  server_.set_routes({{"/v1.0/me", {me}}, {"/v1.0/me/calendarView", {view}}, {"/common/oauth2/v2.0/token", {refused}}});
  auto nothing_recorded = [&] {
    EXPECT_FALSE(recording::current_recording_info(state_));
    for (const char* folder : {"save", "private"})
      EXPECT_TRUE(!fs::exists(root_ / folder) || fs::is_empty(root_ / folder)) << folder;
    std::lock_guard<std::mutex> l(mu_);
    EXPECT_TRUE(processed_.empty());
  };

  // The page's status check at start-up has met the refusal.
  EXPECT_EQ(calendar::calendar_status(shell_), nullptr);
  recording::WatchState first;
  recording::watch_pass(env_, first, recording::WatchClock::time_point{} + 1000s);
  ASSERT_TRUE(testing::wait_until([&] { return shell_.created().size() == 1u; }));
  EXPECT_EQ(shell_.created()[0].url, "toast.html?mode=prompt&app=Teams");
  nothing_recorded();
  for (const auto& e : shell_.events()) EXPECT_NE(e.name, "recording-state") << "a capture started: " << e.text;
  shell_.close_window("toast");

  // Not learnt yet (a new run of the program): the capture's own lookup meets it, and the capture goes.
  calendar::forget_calendar_token_memory_for_tests();
  recording::WatchState second;
  recording::watch_pass(env_, second, recording::WatchClock::time_point{} + 1000s);
  ASSERT_TRUE(testing::wait_until([&] { return shell_.created().size() == 2u; }));
  EXPECT_EQ(shell_.created()[1].url, "toast.html?mode=prompt&app=Teams");
  ASSERT_TRUE(testing::wait_until([&] { return !recording::current_recording_info(state_); }));
  nothing_recorded();
  shell_.close_window("toast");

  // Connect signs in again through the browser.
  const nlohmann::json token = {
      {"body", R"({"token_type":"Bearer","access_token":"a2","refresh_token":"r2","expires_in":3600})"}};
  server_.set_routes({{"/v1.0/me", {me}},
                      {"/v1.0/me/calendarView", {view}},
                      {"/common/oauth2/v2.0/authorize", {{{"authorize", {{"code", "CODE-2"}}}}}},
                      {"/common/oauth2/v2.0/token", {token}}});
  std::promise<std::string> page;
  shell_.set_opener(
      [&](std::string url) { return parlavine::testing::browse_sign_in(url, server_.ca_file(), "", &page); });
  auto connected = calendar::connect_calendar_account(shell_);
  ASSERT_TRUE(connected.ok()) << connected.error().text;
  recording::WatchState third;
  recording::watch_pass(env_, third, recording::WatchClock::time_point{} + 1000s);
  ASSERT_TRUE(testing::wait_until([&] { return shell_.created().size() == 3u; }));
  EXPECT_EQ(shell_.created()[2].url, "toast.html?mode=recording&app=Teams&subject=Interview%20Ana%20Martin");
  auto stopped = recording::finish_recording(env_);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  EXPECT_EQ(fs::path(stopped->info.folder).filename(), "2025-03-14 09.05 AM - Teams - Interview Ana Martin");
  EXPECT_TRUE(processed());
}

TEST_F(CalendarRecording, AReminderWaitsForAnOpenToastToClose) {
  calendar::ReminderEnv reminders = reminder_env(shell_, env_);
  auto now = std::chrono::system_clock::from_time_t(kNow);
  reminders.round_due = [] { return true; };
  reminders.fetch = [&]() -> Result<std::vector<calendar::UpcomingMeeting>> {
    calendar::UpcomingMeeting m;
    m.id = "ev-8";
    m.subject = "Weekly sync";
    m.start = calendar::format_utc(std::chrono::system_clock::from_time_t(kNow) + 150s);
    return std::vector<calendar::UpcomingMeeting>{m};
  };
  reminders.skipped_event_ids = [] { return std::vector<std::string>{}; };
  reminders.utc_now = [&] { return now; };
  reminders.sleep = [&](std::chrono::seconds s) { now += s; };
  calendar::ReminderLoop loop(reminders);

  shell_.create_window({.label = "toast", .url = "toast.html?mode=prompt&app=Teams"});
  loop.cycle();
  ASSERT_EQ(shell_.created().size(), 1u) << "the open toast stays";
  shell_.close_window("toast");
  loop.cycle();
  ASSERT_EQ(shell_.created().size(), 2u);
  EXPECT_EQ(shell_.created()[1].url, "toast.html?mode=upcoming&app=Meeting&subject=Weekly%20sync&start=09%3A07&event=ev-8");
}

// The identity platform refuses the refresh of a sign-in whose token has expired since the last good fetch:
// the kept copy of the meetings still brings the reminder, which now says that the meeting won't be recorded
// by itself and offers Connect, as the watch loop will only prompt.
TEST_F(CalendarRecording, AReminderWhileTheSignInIsRefusedSaysTheMeetingWontBeRecorded) {
  std::time_t now = kNow;
  std::chrono::steady_clock::time_point steady{};
  calendar::set_calendar_clock({[&] { return std::chrono::system_clock::from_time_t(now); }, [&] { return steady; }});
  ASSERT_TRUE(calendar::save_calendar_tokens({"a1", "r1", kNow + 600, "client-1", "common"}).ok());
  server_.set_routes(
      {{"/v1.0/me/calendarView",
        {{{"body", R"({"value":[{"id":"ev-9","subject":"Interview Ana Martin",
            "start":{"dateTime":"2025-03-14T10:05:00.0000000"},"end":{"dateTime":"2025-03-14T10:35:00.0000000"},
            "attendees":[]}]})"}}}},
       {"/common/oauth2/v2.0/token", {{{"status", 400}, {"body", R"({"error":"invalid_grant"})"}}}}});
  calendar::ReminderEnv reminders = reminder_env(shell_, env_);
  reminders.round_due = [] { return true; };
  reminders.utc_now = [&] { return std::chrono::system_clock::from_time_t(now); };
  reminders.steady_now = [&] { return steady; };
  reminders.sleep = [&](std::chrono::seconds s) {
    now += s.count();
    steady += s;
  };
  calendar::ReminderLoop loop(reminders);
  while (shell_.created().empty() && now < kNow + 3600) loop.cycle();
  EXPECT_EQ(now, kNow + 3480);
  EXPECT_TRUE(calendar::calendar_sign_in_refused());
  ASSERT_EQ(shell_.created().size(), 1u);
  EXPECT_EQ(shell_.created()[0].url,
            "toast.html?mode=upcoming&app=Meeting&subject=Interview%20Ana%20Martin&start=10%3A05&event=ev-9"
            "&signin=renew");
}

}  // namespace
}  // namespace parlavine
