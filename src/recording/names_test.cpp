#include "recording/names.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "recording/detection.h"
#include "recording/meeting_info.h"
#include "recording/toast.h"
#include "recording/track_file.h"

namespace parlavine::recording {
namespace {
namespace fs = std::filesystem;

// The little-endian 32-bit value at byte `at` of the file.
uint32_t read_u32(const fs::path& p, int at) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(at);
  uint8_t b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

TEST(FolderName, Forms) {
  RecordingInfo r;
  r.started = "2025-03-14 09.05 AM";
  EXPECT_EQ(recording_folder_name(r), "2025-03-14 09.05 AM");
  r.captured_app = "Teams";
  EXPECT_EQ(recording_folder_name(r), "2025-03-14 09.05 AM - Teams call");
  r.meeting_subject = "Q3: plan/review? ";
  EXPECT_EQ(recording_folder_name(r), "2025-03-14 09.05 AM - Teams - Q3 plan review");
  r.meeting_subject = std::string(200, 'x');
  EXPECT_EQ(recording_folder_name(r).size(), 120u);
  r.meeting_subject = std::string(89, 'y') + " " + std::string(50, 'z');  // the 120th character is a space
  EXPECT_EQ(recording_folder_name(r).size(), 119u);
  r.meeting_subject = "../../etc\t\x01";
  EXPECT_EQ(recording_folder_name(r), "2025-03-14 09.05 AM - Teams - .. .. etc");
  RecordingInfo dots;
  dots.started = "..";
  EXPECT_EQ(recording_folder_name(dots), "Recording");
}

TEST(FolderName, UniquePathAndRebase) {
  fs::path base = fs::temp_directory_path() / ("names-test-" + std::to_string(getpid()));
  fs::create_directories(base / "a");
  fs::create_directories(base / "a (2)");
  EXPECT_EQ(unique_path(base, "a"), base / "a (3)");
  EXPECT_EQ(unique_path(base, "a", base / "a"), base / "a");
  EXPECT_EQ(unique_path(base, "b"), base / "b");
  fs::remove_all(base);
  EXPECT_EQ(rebase_path("/x/old", "/y/new", "/x/old/mic.wav"), "/y/new/mic.wav");
  EXPECT_EQ(rebase_path("/x/old", "/y/new", "/x/older/mic.wav"), "/x/older/mic.wav");
  EXPECT_EQ(rebase_path("/x/old", "/y/new", "/t/a.tracks/mic.wav"), "/t/a.tracks/mic.wav");
}

TEST(FolderName, StartedText) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(started_text(1741943100), "2025-03-14 09.05 AM");
  EXPECT_EQ(started_text(1741943100 + 12 * 3600), "2025-03-14 09.05 PM");
  EXPECT_EQ(started_text(1741910400), "2025-03-14 12.00 AM");
}

TEST(Detection, OneMatchingRule) {
  struct Case {
    const char* process;
    const char* app;
    bool match;
  } cases[] = {
      {"ms-teams.exe", "Teams", true},      {"Teams.exe", "Teams", true},     {"teams-for-linux", "Teams", true},
      {"teams", "Teams", true},             {"teamspeak3", "Teams", false},   {"WhatsApp.Root.exe", "WhatsApp", true},
      {"whatsapp-for-linux", "WhatsApp", true}, {"zapzap", "WhatsApp", true}, {"signal-desktop", "Signal", true},
      {"Signal.exe", "Signal", true},       {"signalx", "Signal", false},     {"teams", "Zoom", false},
  };
  for (const auto& c : cases) EXPECT_EQ(process_matches_app(c.process, c.app), c.match) << c.process;
}

TEST(Detection, TitlesAndSuffixes) {
  for (const char* t : {"Calendar | Microsoft Teams", "Chat | Microsoft Teams", "Activity | Microsoft Teams",
                        "Microsoft Teams", "Teams", "  CHAT  "})
    EXPECT_FALSE(is_meeting_window_title(t)) << t;
  for (const char* t : {"Weekly sync | Microsoft Teams", "Chat with Sam"}) EXPECT_TRUE(is_meeting_window_title(t)) << t;
  EXPECT_EQ(trim_title_suffix("Jane Doe (Guest)"), "Jane Doe");
  EXPECT_EQ(trim_title_suffix("Weekly sync (1) (2)"), "Weekly sync (1)");
  EXPECT_EQ(trim_title_suffix(" Notes (old "), "Notes (old");
  EXPECT_EQ(trim_title_suffix("(Guest)"), "(Guest)");
}

calendar::CalendarAttendee person(std::optional<std::string> name, std::optional<std::string> address) {
  return {std::move(name), std::move(address)};
}

TEST(MeetingDetails, CandidateAndParticipants) {
  RecordingInfo r;
  r.self_email = "Me@Corp.com";
  calendar::CalendarMeeting m;
  m.subject = "Interview with Sam";
  m.attendees = {person("Me", "me@corp.com"), person("Col", "col@CORP.com"), person("Sam (Guest)", "Sam@Out.org")};
  apply_meeting_details(r, "Teams", std::string("Weekly | Microsoft Teams"), m);
  EXPECT_EQ(r.call_kind, "MS Teams");
  EXPECT_EQ(r.candidate_email, "sam@out.org");
  EXPECT_TRUE(r.looks_like_candidate_meeting);
  EXPECT_EQ(r.other_party, "Col, Sam");
  EXPECT_EQ(r.meeting_attendees, (std::vector<std::string>{"Me", "Col", "Sam (Guest)"}));

  r.self_email = "me@gmail.com";
  m.attendees = {person({}, "other@gmail.com"), person({}, "x@out.org")};
  apply_meeting_details(r, "WhatsApp", std::nullopt, m);
  EXPECT_EQ(r.call_kind, "WhatsApp");
  EXPECT_EQ(r.candidate_email, "other@gmail.com");

  r.self_email.reset();
  m.subject = "Doe, Jane - screening";
  m.attendees = {person("Bob", "BOB@x.com"), person({}, "jd@y.com")};
  apply_meeting_details(r, "Teams", std::nullopt, m);
  EXPECT_FALSE(r.candidate_email) << "without the user's address the candidate is not guessed";
  EXPECT_EQ(r.other_party, "Bob, Jane Doe");
  m.attendees = {person({}, "a@x.com"), person({}, "b@y.com")};
  apply_meeting_details(r, "Teams", std::nullopt, m);
  EXPECT_EQ(r.other_party, "a@x.com, b@y.com");

  m.attendees.clear();
  for (const char* n : {"A", "B", "C", "D", "E"}) m.attendees.push_back(person(n, std::string(n) + "@x.com"));
  apply_meeting_details(r, "Teams", std::nullopt, m);
  EXPECT_EQ(r.other_party, "A, B, C, +2 more");

  apply_meeting_details(r, "Teams", std::nullopt, std::nullopt);
  EXPECT_FALSE(r.meeting_subject);
  EXPECT_FALSE(r.other_party);
  EXPECT_FALSE(r.candidate_email);
  EXPECT_FALSE(r.looks_like_candidate_meeting);
  EXPECT_TRUE(r.meeting_attendees.empty());
}

TEST(MeetingDetails, InterviewGuessAndNames) {
  for (const char* s : {"Interview with Sam", "Entretien annuel", "J1234 follow-up", "Call re (j123456)",
                        "Ma candidature", "ref_J123"})
    EXPECT_TRUE(looks_like_interview(s)) << s;
  for (const char* s : {"J12", "J1234567", "AJ1234", "Weekly sync"}) EXPECT_FALSE(looks_like_interview(s)) << s;
  EXPECT_TRUE(looks_like_person_name("Jane O'Neil-Doe"));
  EXPECT_TRUE(looks_like_person_name("Zo\xc3\xa9"));
  EXPECT_FALSE(looks_like_person_name("a b c d"));
  EXPECT_FALSE(looks_like_person_name("x@y"));
  EXPECT_FALSE(looks_like_person_name(""));
  EXPECT_EQ(PERSONAL_MAIL_DOMAINS.size(), 25u);
}

// A user on a consumer mail domain shares it with candidates: its other users are not colleagues.
TEST(MeetingDetails, AUserOnAPersonalDomainHasNoColleaguesThere) {
  for (const char* domain : {"hotmail.fr", "live.fr", "outlook.fr", "yahoo.fr", "orange.fr", "free.fr", "sfr.fr",
                             "laposte.net", "wanadoo.fr"}) {
    RecordingInfo r;
    r.self_email = std::string("me@") + domain;
    calendar::CalendarMeeting m;
    m.attendees = {person("Me", "me@" + std::string(domain)), person("Sam", "sam@" + std::string(domain))};
    apply_meeting_details(r, "Teams", std::nullopt, m);
    EXPECT_EQ(r.candidate_email, "sam@" + std::string(domain)) << domain;
  }
}

TEST(Toast, UrlsAndGeometry) {
  EXPECT_EQ(percent_encode("Weekly-sync_2.0~"), "Weekly-sync_2.0~");
  EXPECT_EQ(percent_encode("a b&c"), "a%20b%26c");
  EXPECT_EQ(percent_encode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(toast_url("WhatsApp", ToastMode::prompt()), "toast.html?mode=prompt&app=WhatsApp");
  EXPECT_EQ(toast_url("Teams", ToastMode::recording(std::nullopt)), "toast.html?mode=recording&app=Teams&subject=");
  EXPECT_EQ(toast_url("Teams", ToastMode::upcoming("id 1", "09:30", "R&D caf\xc3\xa9")),
            "toast.html?mode=upcoming&app=Teams&subject=R%26D%20caf%C3%A9&start=09%3A30&event=id%201");
  EXPECT_EQ(toast_url("A&b=c", ToastMode::prompt()), "toast.html?mode=prompt&app=A%26b%3Dc");
  auto w = toast_window("Teams", ToastMode::prompt(), desktop::Monitor{0, 0, 1920, 1080, 1.0});
  EXPECT_EQ(w.label, "toast");
  EXPECT_EQ(*w.x, 1560);
  EXPECT_EQ(*w.y, 908);
  EXPECT_EQ(w.width, 340);
  EXPECT_EQ(w.height, 104);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.focus_on_show);
  w = toast_window("Teams", ToastMode::prompt(), desktop::Monitor{0, 0, 1920, 1080, 1.5});
  EXPECT_EQ(*w.x, 920);
  EXPECT_EQ(*w.y, 548);
  w = toast_window("Teams", ToastMode::upcoming("e", "s", {}), std::nullopt);
  EXPECT_EQ(*w.x, 900);
  EXPECT_EQ(*w.y, 700);
  EXPECT_EQ(w.height, 128);
  w = toast_window("Teams", ToastMode::prompt(), desktop::Monitor{1920, 0, 1920, 1080, 1.0});
  EXPECT_EQ(*w.x, 1920 + 1560);  // the monitor's origin counts
}

TEST(TrackFile, ConversionAndHeader) {
  EXPECT_EQ(float_to_pcm16(1.5f), 32767);
  EXPECT_EQ(float_to_pcm16(-1.0f), -32767);
  EXPECT_EQ(float_to_pcm16(0.5f), 16383);
  EXPECT_EQ(float_to_pcm16(-0.5f), -16383);
  EXPECT_EQ(float_to_pcm16(std::nanf("")), 0);
  fs::path p = fs::temp_directory_path() / ("track-test-" + std::to_string(getpid()) + ".wav");
  auto f = TrackFile::create(p);
  ASSERT_TRUE(f.ok());
  int16_t s[3] = {1, -2, 3};
  ASSERT_TRUE((*f)->append(s, 3).ok());
  EXPECT_EQ(read_u32(p, 40), 0u);  // lengths only once synced
  ASSERT_TRUE((*f)->append_silence(5).ok());
  ASSERT_TRUE((*f)->sync_header().ok());
  EXPECT_EQ(read_u32(p, 4), 2u * 8 + 36);
  EXPECT_EQ(read_u32(p, 40), 2u * 8);
  ASSERT_TRUE((*f)->finalise().ok());
  EXPECT_EQ(fs::file_size(p), 44u + 16u);
  fs::remove(p);
}

// A write that fails part-way (here the file-size limit, as a full disk does): the header counts exactly
// the whole samples in the file, never the buffered ones that were lost.
TEST(TrackFile, AFailedWriteLeavesLengthsOfWhatTheFileHolds) {
  fs::path p = fs::temp_directory_path() / ("track-fault-" + std::to_string(getpid()) + ".wav");
  constexpr rlim_t kLimit = 44 + 10001;  // the last write stops in the middle of a sample
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  auto f = TrackFile::create(p);
  ASSERT_TRUE(f.ok());
  struct rlimit limited = saved;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::vector<int16_t> pass(1000, 7);
  Result<void> w;
  int passes = 0;
  while (passes < 40 && (w = (*f)->append(pass.data(), pass.size())).ok()) ++passes;
  auto finalised = (*f)->finalise();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().text.find("File too large"), std::string::npos) << w.error().text;
  EXPECT_TRUE(finalised.ok()) << finalised.error().text;
  EXPECT_EQ((*f)->samples(), 5000u);
  EXPECT_EQ(read_u32(p, 40), 10000u);
  EXPECT_EQ(read_u32(p, 4), 10000u + 36);
  EXPECT_EQ(fs::file_size(p), 44u + 10000u);
  fs::remove(p);
}

}  // namespace
}  // namespace parlavine::recording
