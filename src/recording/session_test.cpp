// Start, stop and the watch loop against doubles: a fake audio server, a fake /proc root with a
// stand-in Teams process, a fake window list and a fake shell; the watch pass runs on an injected clock.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/testing/mounts.h"
#include "base/testing/silent_fuse.h"
#include "base/testing/wait.h"
#include "platform/audio/fake_audio.h"
#include "platform/shell/fake_shell.h"
#include "recording/capture.h"
#include "recording/commands.h"
#include "recording/library.h"
#include "recording/session.h"
#include "recording/track_file.h"
#include "recording/testing/span.h"
#include "recording/track_notice.h"
#include "recording/watch.h"

namespace parlavine::recording {
namespace {
namespace fs = std::filesystem;

constexpr uint32_t kTeamsPid = 4242;

struct Harness {
  fs::path root = fs::temp_directory_path() / ("session-test-" + std::to_string(getpid()) + "-" +
                                               std::to_string(counter++));
  shell::FakeShell shell{root};
  RecordingState state;
  audio::FakeAudioSystem audio;
  desktop::FakeWindowList windows;
  RecordingSettings settings;
  std::optional<calendar::CalendarMeeting> meeting;
  std::vector<std::string> skipped;
  // Shared with the detached processing threads, which may outlive the harness.
  struct Processed {
    std::mutex mu;
    std::vector<RecordingInfo> list;
  };
  std::shared_ptr<Processed> processed = std::make_shared<Processed>();
  RecordingEnv env;
  static inline int counter = 0;

  Harness() {
    fs::create_directories(root / "proc");
    settings.save_location = (root / "save").string();
    settings.private_save_location = (root / "private").string();
    env.shell = &shell;
    env.state = &state;
    env.audio = &audio;
    env.windows = &windows;
    env.proc_root = root / "proc";
    env.load_settings = [this]() -> Result<RecordingSettings> { return settings; };
    env.current_meeting = [this] { return meeting; };
    env.skipped_event_ids = [this] { return skipped; };
    env.process_recording = [p = processed](RecordingInfo info, std::optional<std::string>, SaveLocation) {
      std::lock_guard<std::mutex> l(p->mu);
      p->list.push_back(std::move(info));
    };
    env.now = [] { return std::time_t(1741943100); };
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~Harness() { fs::remove_all(root); }

  void add_process(uint32_t pid, const std::string& exe, uint32_t ppid = 1) {
    fs::path d = root / "proc" / std::to_string(pid);
    fs::create_directories(d);
    std::ofstream(d / "stat") << pid << " (x) S " << ppid << " 1 1";
    std::ofstream(d / "comm") << exe.substr(0, 15) << "\n";
    fs::create_symlink("/opt/app/" + exe, d / "exe");
  }
  void teams_on_mic(bool on) {
    std::vector<audio::MicrophoneClient> clients;
    if (on) clients.push_back({7, kTeamsPid, "teams", false});
    audio.set_clients(clients);
  }
  size_t toasts() { return shell.created().size(); }
  // The meeting lookup answers only once the returned promise is set: `meeting`, or `failure` when given.
  std::shared_ptr<std::promise<void>> hold_meeting_lookup(std::optional<std::string> failure = std::nullopt) {
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    env.current_meeting = [this, released, failure]() -> Result<std::optional<calendar::CalendarMeeting>> {
      released.wait();
      if (failure) return make_error(*failure);
      return meeting;
    };
    return release;
  }
  // Teams on the microphone with a calendar connected: a pass of the watch loop starts its own capture; answers
  // that capture's calendar lookup (null when nothing started).
  std::shared_ptr<MeetingLookup> automatic_capture() {
    add_process(kTeamsPid, "teams");
    teams_on_mic(true);
    env.calendar_connected = [] { return true; };
    WatchState s;
    watch_pass(env, s, WatchClock::time_point{} + std::chrono::seconds(1000));
    return running_lookup();
  }
  // The calendar lookup of the running recording; null when none runs.
  std::shared_ptr<MeetingLookup> running_lookup() {
    auto g = state.lock();
    return g.ok() && **g ? (**g)->lookup : nullptr;
  }
  // Waits until the start's calendar lookup has applied its answer to the running recording.
  bool calendar_settled() {
    return testing::wait_until([this] {
      auto g = state.lock();
      return g.ok() && **g && (**g)->calendar_applied;
    });
  }
};

TEST(Session, PrivateRecordingStartAndStop) {
  Harness h;
  auto started = begin_recording(h.env);
  ASSERT_TRUE(started.ok()) << started.error().text;
  EXPECT_EQ(started->folder, (h.root / "private" / "2025-03-14 09.05 AM").string());
  EXPECT_EQ(started->call_kind, "Private recording");
  EXPECT_FALSE(started->self_name);
  EXPECT_EQ(started->you_file, (h.root / "data/tracks/2025-03-14 09.05 AM.tracks/mic.wav").string());
  EXPECT_EQ(begin_recording(h.env).error().text, "Already recording");
  EXPECT_EQ(current_recording_info(h.state)->folder, started->folder);

  auto stopped = finish_recording(h.env);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  EXPECT_FALSE(stopped->info.call_audio_file);
  EXPECT_FALSE(fs::exists(h.root / "data/tracks/2025-03-14 09.05 AM.tracks/call.wav"));
  EXPECT_TRUE(fs::exists(stopped->info.you_file));
  std::ifstream in(fs::path(stopped->info.folder) / "meeting-info.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Call: Private recording");
  EXPECT_EQ(finish_recording(h.env).error().text, "Not recording");
  auto events = h.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["recording"], false);
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> l(h.processed->mu);
      if (!h.processed->list.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> l(h.processed->mu);
    ASSERT_EQ(h.processed->list.size(), 1u);
    EXPECT_EQ(h.processed->list[0], stopped->info);
  }

  // Same name again: numbered folder and tracks.
  h.settings.private_save_location = "   ";
  auto again = begin_recording(h.env);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->folder, (h.root / "save" / "2025-03-14 09.05 AM").string());
  (void)finish_recording(h.env);
  h.settings.private_save_location = (h.root / "private").string();
  auto third = begin_recording(h.env);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->folder, (h.root / "private" / "2025-03-14 09.05 AM (2)").string());
  EXPECT_NE(fs::path(third->you_file).parent_path(), fs::path(started->you_file).parent_path());
  EXPECT_NE(fs::path(third->you_file).parent_path(), fs::path(again->you_file).parent_path());
  EXPECT_TRUE(fs::is_directory(fs::path(third->you_file).parent_path()));
  (void)finish_recording(h.env);
}

TEST(Session, TeamsRecordingMovesToItsFinalName) {
  Harness h;
  h.add_process(kTeamsPid, "teams-for-linux");
  h.add_process(kTeamsPid + 1, "teams-for-linux", kTeamsPid);
  h.teams_on_mic(true);
  h.meeting = calendar::CalendarMeeting{{{"Sam", "sam@out.org"}}, "ev1", std::nullopt};
  auto started = begin_recording(h.env);
  ASSERT_TRUE(started.ok()) << started.error().text;
  EXPECT_EQ(started->captured_app, "Teams");
  EXPECT_EQ(started->call_kind, "MS Teams");
  EXPECT_EQ(fs::path(started->folder).filename(), "2025-03-14 09.05 AM - Teams call");
  EXPECT_EQ(fs::path(started->folder).parent_path(), h.root / "save");
  ASSERT_TRUE(h.calendar_settled());
  {
    // The subject becomes known during the call.
    auto g = h.state.lock();
    (**g)->info.meeting_subject = "Q3: review";
  }
  auto stopped = finish_recording(h.env);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(fs::path(stopped->info.folder).filename(), "2025-03-14 09.05 AM - Teams - Q3 review");
  EXPECT_TRUE(fs::exists(fs::path(stopped->info.folder) / "meeting-info.txt"));
  EXPECT_FALSE(fs::exists(started->folder));
  EXPECT_TRUE(stopped->info.call_audio_file);
  EXPECT_TRUE(fs::exists(*stopped->info.call_audio_file));
  std::ifstream in(fs::path(stopped->info.folder) / "meeting-info.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "Call: MS Teams\nSubject: Q3: review\nParticipants: Sam");
}

// The recording's folder removed during the recording is made again in the save folder; a save folder that
// can't take it gives way to "Recordings" in the local data folder. Either way the answer names the folder
// that holds the recording.
TEST(Session, StopMakesTheSaveFolderAgainOrSavesLocally) {
  Harness h;
  h.add_process(kTeamsPid, "teams-for-linux");
  h.teams_on_mic(true);
  auto started = begin_recording(h.env);
  ASSERT_TRUE(started.ok()) << started.error().text;
  fs::remove_all(started->folder);
  ASSERT_TRUE(h.calendar_settled());  // its answer would take the subject away again
  {
    auto g = h.state.lock();
    (**g)->info.meeting_subject = "Q3: review";
  }
  auto stopped = finish_recording(h.env);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  EXPECT_EQ(fs::path(stopped->info.folder), h.root / "save" / "2025-03-14 09.05 AM - Teams - Q3 review");
  std::ifstream in(fs::path(stopped->info.folder) / "meeting-info.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Call: MS Teams\nSubject: Q3: review");
  EXPECT_TRUE(fs::exists(*stopped->info.call_audio_file));

  Harness p;  // a private recording
  started = begin_recording(p.env);
  ASSERT_TRUE(started.ok()) << started.error().text;
  fs::remove_all(p.root / "private");
  std::ofstream(p.root / "private") << "a file where the folder should be";
  stopped = finish_recording(p.env);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  fs::path local = p.root / "data" / "Recordings" / "2025-03-14 09.05 AM";
  EXPECT_EQ(fs::path(stopped->info.folder), local);
  std::ifstream local_info(local / "meeting-info.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(local_info), {}), "Call: Private recording");
  EXPECT_EQ(p.shell.events().back().payload["info"]["folder"], local.string());
  // Once processed it is listed with the others.
  std::ofstream(local / "transcript.md") << "# Transcript\n";
  auto recent = recent_recordings(p.env, {p.settings.save_location, p.settings.private_save_location}, 10);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["folder"], local.string());
}

// A microphone lost for good: the stop succeeds, both tracks run to the stop, and the page is told at once
// and again by the stop how long the microphone missed.
TEST(Session, ALostTrackIsToldAndTheStopSaysHowLongItMissed) {
  Harness h;
  audio::FakeAudioSystem::Script mic;
  mic.blocks.push_back(std::vector<float>(1600, 0.25f));
  mic.fail_when_empty = "Entity killed";
  h.audio.set_script(audio::CaptureDevice::kMicrophone, mic);
  for (int i = 0; i < 20; ++i) h.audio.add_script(audio::CaptureDevice::kMicrophone, {.open_error = "No such entity"});
  h.add_process(kTeamsPid, "ms-teams.exe");
  h.teams_on_mic(true);
  testing::Span span;
  span.before_start = SteadyClock::now();
  auto started = begin_recording(h.env);
  span.after_start = SteadyClock::now();
  ASSERT_TRUE(started.ok());
  // 1.6 s from the press of Record (the start answers once its folders are made, after the capture began).
  std::this_thread::sleep_until(span.before_start + std::chrono::milliseconds(1600));
  span.before_stop = SteadyClock::now();
  auto stopped = finish_recording(h.env);
  span.after_stop = SteadyClock::now();
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped->failures.empty());
  ASSERT_EQ(stopped->missed.size(), 1u);
  EXPECT_EQ(stopped->missed[0].thread_name, "mic-capture");
  // Lost at once (its one block comes at the open): missed from then to the stop.
  EXPECT_GT(stopped->missed[0].seconds, 1.2);
  EXPECT_LE(stopped->missed[0].seconds, testing::seconds_of(span.after_stop - span.before_start));
  // Both tracks run to the stop.
  for (const std::string& track : {stopped->info.you_file, *stopped->info.call_audio_file})
    testing::expect_covers_recording((fs::file_size(track) - 44) / 2, span, track.c_str());
  std::vector<nlohmann::json> notices;
  for (const auto& e : h.shell.events())
    if (e.name == "recording-track-notice") notices.push_back(e.payload);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0]["thread"], "mic-capture");
  EXPECT_EQ(notices[0]["track"], started->you_file);
  EXPECT_EQ(notices[0]["text"], kMicrophoneGone);
  EXPECT_TRUE(notices[0]["missed_seconds"].is_null());
  EXPECT_EQ(notices[1]["text"], missed_summary_text("mic-capture", stopped->missed[0].seconds));
  EXPECT_TRUE(notices[1]["text"] == "Microphone: 1 s not recorded" || notices[1]["text"] == "Microphone: 2 s not recorded");
  EXPECT_DOUBLE_EQ(notices[1]["missed_seconds"].get<double>(), stopped->missed[0].seconds);
}

// A capture thread that throws, a std::exception or anything else, ends the recording as a failed write
// does: the page is told at once, the track keeps its true length, the other track is evened out to that
// length and never below it, and the recording is processed.
TEST(Session, ACaptureThatThrowsEndsTheRecordingLikeAFailedWrite) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* told;
  };
  const Case cases[] = {
      {"a std::exception", [] { throw std::runtime_error("capture broke"); },
       "Can't write the recording: capture broke"},
      {"something else", [] { throw 7; }, "Can't write the recording: unknown error"},
  };
  // Samples by the header's data length, and whether the header counts what the file holds.
  auto samples = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    uint32_t data = 0;
    if (bytes.size() >= 44) std::memcpy(&data, &bytes[40], 4);
    EXPECT_EQ(bytes.size(), 44u + data) << path << ": the header against the file's size";
    return data / 2;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.add_process(kTeamsPid, "ms-teams.exe");
    h.teams_on_mic(true);
    audio::FakeAudioSystem::Script mic;
    mic.blocks.push_back(std::vector<float>(1600, 0.25f));
    mic.raise_after = std::chrono::milliseconds(2000);
    mic.raise = c.raise;
    h.audio.set_script(audio::CaptureDevice::kMicrophone, mic);
    auto started = begin_recording(h.env);
    ASSERT_TRUE(started.ok()) << started.error().text;
    ASSERT_EQ(started->captured_app, "Teams");
    bool ended = testing::wait_until([&] { return !current_recording_info(h.state); });
    EXPECT_TRUE(ended) << "the recording went on after its microphone capture threw";
    if (!ended) ASSERT_TRUE(finish_recording(h.env).ok());
    ASSERT_TRUE(testing::wait_until([&] {
      std::lock_guard<std::mutex> l(h.processed->mu);
      return h.processed->list.size() == 1;
    })) << "the recording was not processed";

    auto events = h.shell.events();
    auto told = std::find_if(events.begin(), events.end(), [&](const auto& e) {
      return e.name == "recording-track-notice" && e.payload["thread"] == "mic-capture" && e.payload["text"] == c.told;
    });
    auto stopped = std::find_if(events.begin(), events.end(), [](const auto& e) {
      return e.name == "recording-state" && e.payload["recording"] == false;
    });
    ASSERT_NE(stopped, events.end());
    EXPECT_TRUE(told < stopped) << "the page was not told \"" << c.told << "\" before the stop";
    const uint64_t mic_samples = samples(started->you_file), call_samples = samples(*started->call_audio_file);
    EXPECT_GE(mic_samples / 16000.0, 1.7) << "mic.wav against the 2 s until its capture threw";
    EXPECT_EQ(call_samples, mic_samples) << "call.wav against the true length of mic.wav";
  }
}

using namespace std::chrono_literals;

TEST(Watch, PromptsOncePerSpellAndStopsAfterTenSeconds) {
  Harness h;
  h.add_process(kTeamsPid, "teams-for-linux");
  WatchState s;
  auto t = WatchClock::time_point{} + 1000s;
  h.teams_on_mic(true);
  watch_pass(h.env, s, t);
  ASSERT_EQ(h.toasts(), 1u);
  EXPECT_EQ(h.shell.created()[0].url, "toast.html?mode=prompt&app=Teams");
  h.shell.close_window("toast");
  // A short drop of the microphone does not start a new spell.
  h.teams_on_mic(false);
  watch_pass(h.env, s, t + 3s);
  watch_pass(h.env, s, t + 6s);
  h.teams_on_mic(true);
  watch_pass(h.env, s, t + 9s);
  EXPECT_EQ(h.toasts(), 1u);
  // Ten seconds without a meeting app on the microphone: the next call prompts again.
  h.teams_on_mic(false);
  watch_pass(h.env, s, t + 12s);
  watch_pass(h.env, s, t + 22s);
  h.teams_on_mic(true);
  watch_pass(h.env, s, t + 25s);
  EXPECT_EQ(h.toasts(), 2u);

  // The user records the call; it stops 10 s after Teams leaves the microphone.
  auto started = begin_recording(h.env);
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE(started->captured_app);
  watch_pass(h.env, s, t + 28s);  // seen on the microphone
  h.teams_on_mic(false);
  watch_pass(h.env, s, t + 31s);  // absent since 31
  watch_pass(h.env, s, t + 40s);
  EXPECT_TRUE(current_recording_info(h.state));
  watch_pass(h.env, s, t + 41s);
  EXPECT_FALSE(current_recording_info(h.state));
}

TEST(Watch, AutoDetectOffNeverPromptsButStillStops) {
  Harness h;
  h.settings.auto_detect = false;
  h.add_process(kTeamsPid, "teams");
  WatchState s;
  auto t = WatchClock::time_point{} + 1000s;
  h.teams_on_mic(false);
  ASSERT_TRUE(begin_recording(h.env).ok());  // Teams runs, no title: taken without a title test
  watch_pass(h.env, s, t);
  h.teams_on_mic(true);
  watch_pass(h.env, s, t + 3s);
  EXPECT_EQ(h.toasts(), 0u);
  h.teams_on_mic(false);
  watch_pass(h.env, s, t + 6s);
  watch_pass(h.env, s, t + 15s);
  EXPECT_TRUE(current_recording_info(h.state));
  watch_pass(h.env, s, t + 16s);
  EXPECT_FALSE(current_recording_info(h.state));
}

TEST(Watch, NeverSeenOnMicrophoneIsNotStopped) {
  Harness h;
  h.add_process(kTeamsPid, "teams");
  WatchState s;
  auto t = WatchClock::time_point{} + 1000s;
  ASSERT_TRUE(begin_recording(h.env).ok());
  for (int i = 0; i < 10; ++i) watch_pass(h.env, s, t + std::chrono::seconds(3 * i));
  EXPECT_TRUE(current_recording_info(h.state));
  (void)finish_recording(h.env);
}

TEST(Watch, CalendarMeetingStartsRecordingUnlessSkipped) {
  Harness h;
  h.add_process(kTeamsPid, "teams");
  h.teams_on_mic(true);
  h.env.calendar_connected = [] { return true; };
  h.meeting = calendar::CalendarMeeting{{}, "ev1", "Weekly sync"};
  auto t = WatchClock::time_point{} + 1000s;
  {
    // The capture starts at once; when the calendar names a skipped meeting, it goes without a trace.
    h.skipped = {"ev1"};
    std::promise<void> answer;
    auto asked = answer.get_future().share();
    h.env.current_meeting = [&h, asked] {
      asked.wait();
      return h.meeting;
    };
    WatchState s;
    watch_pass(h.env, s, t);
    auto running = current_recording_info(h.state);
    ASSERT_TRUE(running) << "captures before the calendar answers";
    answer.set_value();
    EXPECT_TRUE(testing::wait_until([&] { return h.shell.events().back().payload["recording"] == false; }));
    EXPECT_FALSE(current_recording_info(h.state));
    EXPECT_EQ(h.toasts(), 0u);
    EXPECT_FALSE(fs::exists(running->folder));
    EXPECT_FALSE(fs::exists(fs::path(running->you_file).parent_path()));
  }

  WatchState s2;
  h.skipped.clear();
  h.env.current_meeting = [&h] { return h.meeting; };
  watch_pass(h.env, s2, t);
  ASSERT_TRUE(current_recording_info(h.state));
  ASSERT_TRUE(testing::wait_until([&] { return h.toasts() == 1u; }));
  EXPECT_EQ(h.shell.created()[0].url, "toast.html?mode=recording&app=Teams&subject=Weekly%20sync");
  EXPECT_EQ(current_recording_info(h.state)->meeting_subject, "Weekly sync");
  (void)finish_recording(h.env);

  // Without a meeting in progress the capture goes and the user is asked.
  h.shell.close_window("toast");
  h.meeting.reset();
  WatchState s3;
  watch_pass(h.env, s3, t);
  ASSERT_TRUE(testing::wait_until([&] { return h.toasts() == 2u; }));
  EXPECT_EQ(h.shell.created()[1].url, "toast.html?mode=prompt&app=Teams");
  EXPECT_TRUE(testing::wait_until([&] { return !current_recording_info(h.state); }));
}

// A capture the watch loop started by itself and stopped before the calendar answered is kept only when
// the answer, by the end of the stop's wait, names a meeting the user has not unticked; a failed lookup is
// no answer and keeps it. A dropped one leaves nothing, is not processed and brings no toast.
TEST(Watch, AnAutomaticCaptureIsKeptOnlyForAMeetingNotUnticked) {
  enum class Answer { kUnticked, kNoMeeting, kMeeting, kFailed, kNone };
  struct Case {
    const char* name;
    Answer answer;
    bool before_stop;         // the calendar answers while the capture runs, else during the stop
    const char* kept_folder;  // null: dropped
  };
  const Case cases[] = {
      {"an unticked meeting", Answer::kUnticked, false, nullptr},
      {"no meeting", Answer::kNoMeeting, false, nullptr},
      {"a meeting not unticked", Answer::kMeeting, false, "2025-03-14 09.05 AM - Teams - Weekly sync"},
      {"a failed lookup", Answer::kFailed, false, "2025-03-14 09.05 AM - Teams call"},
      {"no answer by the end of the wait", Answer::kNone, false, "2025-03-14 09.05 AM - Teams call"},
      {"a failed lookup before the stop", Answer::kFailed, true, "2025-03-14 09.05 AM - Teams call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.answer == Answer::kUnticked || c.answer == Answer::kMeeting)
      h.meeting = calendar::CalendarMeeting{{{"Sam", "sam@x.org"}}, "ev1", "Weekly sync"};
    if (c.answer == Answer::kUnticked) h.skipped = {"ev1"};
    std::optional<std::string> failure;
    if (c.answer == Answer::kFailed) failure = "Couldn't load your calendar (503 Service Unavailable)";
    auto release = h.hold_meeting_lookup(failure);
    std::shared_ptr<MeetingLookup> lookup = h.automatic_capture();
    auto running = current_recording_info(h.state);
    ASSERT_TRUE(running && lookup) << "captures before the calendar answers";
    if (c.before_stop) {
      release->set_value();
      ASSERT_TRUE(testing::wait_until([&] { return h.toasts() == 1u; }));
      EXPECT_EQ(h.shell.created()[0].url, "toast.html?mode=recording&app=Teams&subject=");
      h.shell.close_window("toast");
    }
    auto stopping = std::async(std::launch::async, [&h] { return stop_recording(h.env); });
    if (!c.before_stop && c.answer != Answer::kNone) {
      ASSERT_TRUE(testing::wait_until([&] { return !current_recording_info(h.state); }));
      release->set_value();  // the stop has it: the answer comes during its wait
    }
    auto answer = stopping.get();
    if (c.answer == Answer::kNone) {
      release->set_value();
      EXPECT_TRUE(lookup->wait_until(std::chrono::steady_clock::now() + 10s));
    }
    ASSERT_TRUE(answer.ok()) << answer.error().text;
    auto last_state = h.shell.events().back();
    EXPECT_EQ(last_state.name, "recording-state");
    EXPECT_EQ(last_state.payload["recording"], false);
    if (c.kept_folder) {
      ASSERT_TRUE(answer->is_object());
      EXPECT_EQ(fs::path((*answer)["folder"].get<std::string>()), h.root / "save" / c.kept_folder);
      EXPECT_TRUE(fs::exists(h.root / "save" / c.kept_folder / "meeting-info.txt"));
      EXPECT_TRUE(fs::exists(running->you_file));
      EXPECT_TRUE(testing::wait_until([&] {
        std::lock_guard<std::mutex> l(h.processed->mu);
        return h.processed->list.size() == 1;
      }));
    } else {
      EXPECT_TRUE(answer->is_null()) << "the page is told nothing was kept: " << answer->dump();
      EXPECT_TRUE(last_state.payload["info"].is_null());
      EXPECT_TRUE(fs::is_empty(h.root / "save")) << "nor its folder";
      EXPECT_FALSE(fs::exists(fs::path(running->you_file).parent_path())) << "nor its tracks";
      std::lock_guard<std::mutex> l(h.processed->mu);
      EXPECT_TRUE(h.processed->list.empty());
    }
    EXPECT_EQ(h.toasts(), c.before_stop ? 1u : 0u) << "no toast after the stop";
  }
}

// Record pressed while the watch loop's own capture still waits for the calendar makes that capture the
// user's: the press is answered with it, and whatever the calendar then says (a meeting the user unticked, no
// meeting), while the capture runs or during the stop, it is kept and processed, and the user is not asked.
TEST(Watch, RecordPressedDuringAnAutomaticStartKeepsTheCapture) {
  struct Case {
    const char* name;
    bool unticked;  // else no meeting
    bool during_the_stop;
  };
  const Case cases[] = {
      {"an unticked meeting", true, false},
      {"no meeting", false, false},
      {"an unticked meeting, told during the stop", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.unticked) {
      h.meeting = calendar::CalendarMeeting{{{"Sam", "sam@x.org"}}, "ev1", "Weekly sync"};
      h.skipped = {"ev1"};
    }
    auto release = h.hold_meeting_lookup();
    std::shared_ptr<MeetingLookup> lookup = h.automatic_capture();
    auto running = current_recording_info(h.state);
    ASSERT_TRUE(running && lookup) << "captures before the calendar answers";

    auto pressed = start_recording(h.env);
    EXPECT_TRUE(pressed.ok()) << pressed.error().text;
    if (pressed.ok()) EXPECT_EQ((*pressed)["folder"], running->folder) << "answered with the running recording";
    Result<StoppedRecording> stopped = make_error("not stopped");
    if (c.during_the_stop) {
      auto stopping = std::async(std::launch::async, [&h] { return finish_recording(h.env); });
      ASSERT_TRUE(testing::wait_until([&] { return !current_recording_info(h.state); }));
      release->set_value();
      stopped = stopping.get();
    } else {
      release->set_value();
      ASSERT_TRUE(lookup->wait_until(std::chrono::steady_clock::now() + 10s));
      stopped = finish_recording(h.env);
    }
    EXPECT_TRUE(stopped.ok()) << "the capture went before the stop: " << stopped.error().text;
    if (!stopped.ok()) continue;
    EXPECT_FALSE(stopped->dropped);
    EXPECT_EQ(fs::path(stopped->info.folder).filename(),
              c.unticked ? "2025-03-14 09.05 AM - Teams - Weekly sync" : "2025-03-14 09.05 AM - Teams call");
    EXPECT_TRUE(fs::exists(fs::path(stopped->info.folder) / "meeting-info.txt"));
    EXPECT_TRUE(fs::exists(stopped->info.you_file));
    EXPECT_TRUE(testing::wait_until([&] {
      std::lock_guard<std::mutex> l(h.processed->mu);
      return h.processed->list.size() == 1;
    })) << "not processed";
    EXPECT_EQ(h.toasts(), 0u);
  }
}

// The user records before joining the call and the account comes after the watch loop filled the meeting
// details (or before): either way the details are those of a recording started inside the call.
TEST(Watch, DetailsAreWorkedOutAgainWithTheUsersAddress) {
  for (bool account_first : {false, true}) {
    SCOPED_TRACE(account_first ? "the account before the details" : "the account after the details");
    Harness h;
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    h.env.calendar_account = [released] {
      released.wait();
      return std::optional<calendar::CalendarAccount>(calendar::CalendarAccount{"Jane Doe", "jane@corp.com"});
    };
    h.teams_on_mic(false);
    ASSERT_TRUE(begin_recording(h.env).ok());
    if (account_first) {
      release->set_value();
      ASSERT_TRUE(h.calendar_settled());
    }
    h.add_process(kTeamsPid, "teams");
    h.teams_on_mic(true);
    h.meeting = calendar::CalendarMeeting{{{"Jane Doe", "jane@corp.com"}, {"Sam", "sam@x.org"}}, "ev", "Interview"};
    WatchState s;
    watch_pass(h.env, s, WatchClock::time_point{} + 1000s);
    ASSERT_EQ(current_recording_info(h.state)->captured_app, "Teams");
    if (!account_first) release->set_value();
    auto stopped = finish_recording(h.env);
    ASSERT_TRUE(stopped.ok()) << stopped.error().text;
    EXPECT_EQ(stopped->info.self_email, "jane@corp.com");
    EXPECT_EQ(stopped->info.candidate_email, "sam@x.org");
    EXPECT_EQ(stopped->info.other_party, "Sam");
    std::ifstream in(fs::path(stopped->info.folder) / "meeting-info.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "Call: MS Teams\nSubject: Interview\nParticipants: Sam");
  }
}

TEST(Watch, CompletesDetailsOfAPrivateRecording) {
  Harness h;
  h.teams_on_mic(false);
  auto started = begin_recording(h.env);
  ASSERT_TRUE(started.ok());
  EXPECT_FALSE(started->captured_app);
  ASSERT_TRUE(h.calendar_settled());
  h.add_process(kTeamsPid, "teams");
  h.teams_on_mic(true);
  h.meeting = calendar::CalendarMeeting{{{"Sam", "sam@x.org"}}, "ev", "Interview"};
  WatchState s;
  watch_pass(h.env, s, WatchClock::time_point{} + 1000s);
  auto now = current_recording_info(h.state);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->call_kind, "MS Teams");
  EXPECT_EQ(now->meeting_subject, "Interview");
  EXPECT_EQ(now->folder, started->folder);
  EXPECT_EQ(h.toasts(), 0u);
  EXPECT_EQ(h.shell.events().back().payload["info"]["call_kind"], "MS Teams");
  // Stopping moves it from the private folder into the save folder under its meeting name.
  auto stopped = finish_recording(h.env);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(fs::path(stopped->info.folder), h.root / "save" / "2025-03-14 09.05 AM - Teams - Interview");
}

}  // namespace
}  // namespace parlavine::recording

namespace parlavine::recording {
namespace {

TEST(Session, CalendarAccountGivesFirstName) {
  Harness h;
  h.env.calendar_account = [] { return calendar::CalendarAccount{"  Jane Doe (Guest) ", "jane@corp.com"}; };
  ASSERT_TRUE(begin_recording(h.env).ok());
  ASSERT_TRUE(h.calendar_settled());
  EXPECT_EQ(current_recording_info(h.state)->self_name, "Jane");
  EXPECT_EQ(h.shell.events().back().payload["info"]["self_email"], "jane@corp.com") << "sent to the pages";
  auto stopped = finish_recording(h.env);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->info.self_name, "Jane");
  EXPECT_EQ(stopped->info.self_email, "jane@corp.com");
  h.env.calendar_account = [] { return calendar::CalendarAccount{"   ", std::nullopt}; };
  ASSERT_TRUE(begin_recording(h.env).ok());
  stopped = finish_recording(h.env);
  ASSERT_TRUE(stopped.ok());
  EXPECT_FALSE(stopped->info.self_name);
  EXPECT_FALSE(stopped->info.self_email);
}

// The calendar is asked beside the capture: while it has not answered, the start has answered, the slot is
// free for every reader and a second start is refused. An answer that comes before the stop fills the record
// as a start that asked first would have; one that has not come within a few seconds of the stop leaves the
// details known without it, and the recording is kept.
TEST(Session, TheCalendarIsAskedBesideTheCapture) {
  for (bool answers_before_stop : {true, false}) {
    SCOPED_TRACE(answers_before_stop ? "answers during the recording" : "never answers");
    Harness h;
    h.add_process(kTeamsPid, "teams");
    h.teams_on_mic(true);
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto meeting = calendar::CalendarMeeting{{{"Jane Doe", "jane@corp.com"}, {"Ana Martin", "ana@gmail.com"}},
                                             "ev1", "Interview Ana Martin"};
    h.env.calendar_account = [released] {
      released.wait();
      return std::optional<calendar::CalendarAccount>(calendar::CalendarAccount{"Jane Doe", "jane@corp.com"});
    };
    h.env.current_meeting = [meeting] { return std::optional<calendar::CalendarMeeting>(meeting); };
    auto started = begin_recording(h.env);
    ASSERT_TRUE(started.ok()) << started.error().text;
    EXPECT_EQ(fs::path(started->folder).filename(), "2025-03-14 09.05 AM - Teams call");
    EXPECT_FALSE(started->self_email);
    EXPECT_EQ(current_recording_info(h.state)->folder, started->folder) << "the slot is free";
    EXPECT_EQ(begin_recording(h.env).error().text, kAlreadyRecording);

    std::shared_ptr<MeetingLookup> lookup = h.running_lookup();
    if (answers_before_stop) {
      release->set_value();
      ASSERT_TRUE(h.calendar_settled());
      EXPECT_EQ(h.shell.events().back().payload["info"]["meeting_subject"], "Interview Ana Martin");
    }
    auto t0 = std::chrono::steady_clock::now();
    auto stopped = finish_recording(h.env);
    auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(stopped.ok()) << stopped.error().text;
    const RecordingInfo& info = stopped->info;
    std::ifstream in(fs::path(info.folder) / "meeting-info.txt");
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (answers_before_stop) {
      EXPECT_EQ(fs::path(info.folder), h.root / "save" / "2025-03-14 09.05 AM - Teams - Interview Ana Martin");
      EXPECT_EQ(info.self_name, "Jane");
      EXPECT_EQ(info.candidate_email, "ana@gmail.com");
      EXPECT_EQ(text, "Call: MS Teams\nSubject: Interview Ana Martin\nParticipants: Ana Martin");
    } else {
      EXPECT_GE(waited, kStopWaitsForCalendar - std::chrono::milliseconds(50)) << "waits a little";
      EXPECT_EQ(fs::path(info.folder), h.root / "save" / "2025-03-14 09.05 AM - Teams call");
      EXPECT_FALSE(info.self_email);
      EXPECT_FALSE(info.meeting_subject);
      EXPECT_EQ(text, "Call: MS Teams");
      EXPECT_TRUE(fs::exists(info.you_file));
      // The late answer finds the recording gone and changes nothing.
      release->set_value();
      EXPECT_TRUE(lookup->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    }
  }
}

// A private recording during a calendar meeting ends in the save folder, as when the calendar was asked first.
TEST(Session, APrivateRecordingDuringAMeetingEndsInTheSaveFolder) {
  Harness h;
  h.meeting = calendar::CalendarMeeting{{}, "ev1", "Weekly sync"};
  auto started = begin_recording(h.env);
  ASSERT_TRUE(started.ok());
  auto stopped = finish_recording(h.env);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(fs::path(stopped->info.folder), h.root / "save" / "2025-03-14 09.05 AM");
  EXPECT_FALSE(stopped->info.meeting_subject) << "the meeting only chooses the folder";
  EXPECT_FALSE(fs::exists(started->folder));
  EXPECT_TRUE(fs::exists(fs::path(stopped->info.folder) / "meeting-info.txt"));
}

TEST(Watch, StartAnsweringAlreadyRecordingShowsNoPrompt) {
  Harness h;
  h.add_process(kTeamsPid, "teams");
  h.teams_on_mic(true);
  h.meeting = calendar::CalendarMeeting{{}, "ev1", "Weekly sync"};
  RecordingEnv plain = h.env;
  // The page starts this call's recording in the moment the watch loop decides to start it.
  h.env.calendar_connected = [&] {
    if (!current_recording_info(h.state)) EXPECT_TRUE(begin_recording(plain).ok());
    return true;
  };
  WatchState s;
  auto t = WatchClock::time_point{} + 1000s;
  watch_pass(h.env, s, t);
  EXPECT_TRUE(h.calendar_settled());
  EXPECT_EQ(h.toasts(), 0u);
  EXPECT_TRUE(current_recording_info(h.state));
  (void)finish_recording(h.env);

  // Any other failure of the start still asks the user.
  h.env.calendar_connected = [] { return true; };
  std::ofstream(h.root / "file") << "x";
  h.settings.save_location = (h.root / "file" / "save").string();
  WatchState s2;
  watch_pass(h.env, s2, t);
  EXPECT_FALSE(current_recording_info(h.state));
  ASSERT_EQ(h.toasts(), 1u);
  EXPECT_EQ(h.shell.created()[0].url, "toast.html?mode=prompt&app=Teams");
}

// A tmpfs at `path` for one test (root only); unmounted before the harness removes its folder.
struct Mount {
  fs::path path;
  bool mounted = false;
  explicit Mount(fs::path p, const char* size = "size=1m") : path(std::move(p)) {
    fs::create_directories(path);
    EXPECT_EQ(::geteuid(), 0u) << "mount tests need root";
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, size) == 0;
    EXPECT_TRUE(mounted) << std::strerror(errno);
  }
  bool read_only() {
    bool ok = ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    EXPECT_TRUE(ok) << std::strerror(errno);
    return ok;
  }
  ~Mount() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
};

// The private folder on another file system: the stop cannot rename the recording into the save folder,
// so it copies every file there; removing the old folder is best effort.
TEST(Session, MoveAcrossFileSystemsCopiesTheRecording) {
  for (bool old_folder_stuck : {false, true}) {
    SCOPED_TRACE(old_folder_stuck ? "old folder read-only" : "old folder removable");
    Harness h;
    Mount private_fs(h.root / "private");
    ASSERT_TRUE(private_fs.mounted);
    auto started = begin_recording(h.env);
    ASSERT_TRUE(started.ok()) << started.error().text;
    ASSERT_EQ(fs::path(started->folder).parent_path(), h.root / "private");
    std::ofstream(fs::path(started->folder) / "notes.txt") << "agenda";
    std::ofstream(fs::path(started->folder) / "meeting.json") << "{}";
    {
      auto g = h.state.lock();
      (**g)->info.captured_app = "Teams";
      (**g)->info.call_kind = "MS Teams";
      (**g)->info.meeting_subject = "Interview";
    }
    if (old_folder_stuck) ASSERT_TRUE(private_fs.read_only());
    auto stopped = finish_recording(h.env);
    ASSERT_TRUE(stopped.ok()) << stopped.error().text;
    fs::path target = h.root / "save" / "2025-03-14 09.05 AM - Teams - Interview";
    EXPECT_EQ(fs::path(stopped->info.folder), target);
    std::ifstream notes(target / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "agenda");
    EXPECT_TRUE(fs::exists(target / "meeting.json"));
    EXPECT_TRUE(fs::exists(target / "meeting-info.txt"));
    EXPECT_EQ(fs::exists(started->folder), old_folder_stuck);
    EXPECT_EQ(stopped->info.you_file, started->you_file);  // the raw tracks live elsewhere
  }
}

// A recording that starts in the private folder and goes into the save location at the stop (Teams takes
// the microphone after the start, or a calendar meeting is in progress): when the save location went away
// during the call or after the stop (a share unmounted, another file system in its place, the folder
// removed), nothing is moved into it or made in it, at the stop nor in the processing: the recording goes to
// "Recordings" in the local data folder, and the processing is told where it was meant to be.
TEST(Session, ARecordingMovedIntoTheSaveLocationFindsItGoneAndSavesLocally) {
  enum class Place { kShare, kShareSubfolder, kOtherFileSystem, kPlain };
  enum class When { kBeforeTheStop, kBeforeTheProcessing };
  struct Case {
    const char* name;
    Place place;
    When when;
    bool teams_joins;  // else a private recording during a calendar meeting
  };
  const Case cases[] = {
      {"the share unmounted before the stop", Place::kShare, When::kBeforeTheStop, true},
      {"the save location a subfolder of the share", Place::kShareSubfolder, When::kBeforeTheStop, false},
      {"the share unmounted between the stop and the processing", Place::kShare, When::kBeforeTheProcessing, false},
      {"the save location removed", Place::kPlain, When::kBeforeTheStop, true},
      {"another file system in its place before the stop", Place::kOtherFileSystem, When::kBeforeTheStop, false},
      {"another file system in its place before the processing", Place::kOtherFileSystem, When::kBeforeTheProcessing,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const fs::path share = h.root / "share";
    // Another file system than the harness's, put in the save location's place as a link to a folder there.
    const fs::path other = fs::path("/dev/shm") / ("pv-other-" + std::to_string(getpid()));
    std::optional<parlavine::testing::TmpfsMount> mount;
    if (c.place == Place::kShare || c.place == Place::kShareSubfolder) {
      mount.emplace(share);
      if (!mount->why.empty()) {
        std::printf("skipped \"%s\": %s\n", c.name, mount->why.c_str());
        continue;
      }
    }
    if (c.place == Place::kOtherFileSystem) {
      fs::create_directories(other);
      struct stat a {}, b {};
      if (::stat(other.c_str(), &a) != 0 || ::stat(h.root.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        std::printf("skipped \"%s\": /dev/shm is not another file system here\n", c.name);
        fs::remove_all(other);
        continue;
      }
    }
    const fs::path save = c.place == Place::kShare            ? share
                          : c.place == Place::kShareSubfolder ? share / "clients" / "YAVO Parlavine"
                                                              : h.root / "save";
    fs::create_directories(save);
    h.settings.save_location = save.string();
    // The save location goes: the share is unmounted, the folder removed, or another file system takes its place.
    auto take_away = [&] {
      if (mount) {
        EXPECT_EQ(mount->unmount(), "");
      } else if (c.place == Place::kPlain) {
        fs::remove_all(save);
      } else {
        fs::rename(save, h.root / "save-before");
        fs::create_directory_symlink(other, save);
      }
    };
    const fs::path fallback = h.root / "data" / "Recordings";
    struct Handed {
      std::mutex mu;
      bool done = false;
      RecordingInfo info;
      std::optional<std::string> moved_from;
      SaveFolderCheck check;
    };
    auto handed = std::make_shared<Handed>();
    // As the processing begins: the folder is made sure of where the stop says it is.
    h.env.process_recording = [&, handed](RecordingInfo info, std::optional<std::string> moved_from, SaveLocation in) {
      if (c.when == When::kBeforeTheProcessing) take_away();
      SaveFolderCheck check = ensure_save_folder(info, fallback, in);
      std::lock_guard<std::mutex> l(handed->mu);
      handed->info = info;
      handed->moved_from = moved_from;
      handed->check = check;
      handed->done = true;
    };
    if (!c.teams_joins) h.meeting = calendar::CalendarMeeting{{}, "ev1", "Weekly sync"};
    auto started = begin_recording(h.env);
    ASSERT_TRUE(started.ok()) << started.error().text;
    ASSERT_EQ(fs::path(started->folder).parent_path(), h.root / "private");
    ASSERT_TRUE(h.calendar_settled());
    if (c.teams_joins) {
      h.add_process(kTeamsPid, "teams");
      h.teams_on_mic(true);
      h.meeting = calendar::CalendarMeeting{{{"Sam", "sam@x.org"}}, "ev1", "Interview"};
      WatchState s;
      watch_pass(h.env, s, WatchClock::time_point{} + 1000s);
      ASSERT_EQ(current_recording_info(h.state)->captured_app, "Teams");
    }
    if (c.when == When::kBeforeTheStop) take_away();
    auto stopped = finish_recording(h.env);
    ASSERT_TRUE(stopped.ok()) << stopped.error().text;
    ASSERT_TRUE(testing::wait_until([&] {
      std::lock_guard<std::mutex> l(handed->mu);
      return handed->done;
    }));
    std::lock_guard<std::mutex> l(handed->mu);

    const std::string name = c.teams_joins ? "2025-03-14 09.05 AM - Teams - Interview" : "2025-03-14 09.05 AM";
    const fs::path meant = save / name, local = fallback / name;
    if (c.when == When::kBeforeTheStop) {
      EXPECT_EQ(fs::path(stopped->info.folder), local);
      EXPECT_EQ(handed->moved_from, meant.string()) << "the processing is not told where it was meant to be";
      EXPECT_FALSE(handed->check.moved);
    } else {
      EXPECT_EQ(fs::path(stopped->info.folder), meant);
      EXPECT_TRUE(handed->check.moved) << "processed in " << handed->info.folder;
      EXPECT_EQ(handed->check.moved_from, meant.string());
    }
    EXPECT_EQ(fs::path(handed->info.folder), local);
    EXPECT_TRUE(fs::exists(local / "meeting-info.txt"));
    EXPECT_EQ(h.shell.events().back().payload["info"]["folder"], stopped->info.folder);
    EXPECT_FALSE(fs::exists(started->folder)) << "left in the private folder";
    if (mount) EXPECT_TRUE(fs::is_empty(share)) << "made under the share's mount point";
    if (c.place == Place::kOtherFileSystem) EXPECT_TRUE(fs::is_empty(other)) << "made on the other file system";
    if (c.place == Place::kPlain) EXPECT_FALSE(fs::exists(save)) << "the save location was made again";
    fs::remove_all(other);
  }
}

// The tracks' disk: no recording starts with less than 50 MB free, and one that runs ends by itself when
// the disk fills below that, is told to the page and is processed like any other.
TEST(Session, AFullTracksDiskEndsTheRecordingByItself) {
  Harness h;
  Mount data(h.root / "data", "size=60m");
  ASSERT_TRUE(data.mounted);
  auto fill = [&](const char* name, size_t mb) {
    std::ofstream out(h.root / "data" / name, std::ios::binary);
    std::string block(1 << 20, 'x');
    for (size_t i = 0; i < mb; ++i) out << block;
  };
  fill("filler-1", 15);
  auto refused = begin_recording(h.env);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, kDiskFull);
  EXPECT_TRUE(fs::is_empty(h.root / "data" / "tracks"));
  EXPECT_FALSE(fs::exists(h.root / "private" / "2025-03-14 09.05 AM"));
  fs::remove(h.root / "data" / "filler-1");

  auto started = begin_recording(h.env);
  ASSERT_TRUE(started.ok()) << started.error().text;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  fill("filler-2", 15);
  ASSERT_TRUE(testing::wait_until([&] { return !current_recording_info(h.state); }));
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard<std::mutex> l(h.processed->mu);
    return h.processed->list.size() == 1;
  }));
  auto events = h.shell.events();
  auto told = std::find_if(events.begin(), events.end(), [](const auto& e) {
    return e.name == "recording-track-notice" && e.payload["text"] == kDiskFull;
  });
  ASSERT_NE(told, events.end());
  auto ended = std::find_if(told, events.end(), [](const auto& e) { return e.name == "recording-state"; });
  ASSERT_NE(ended, events.end());
  EXPECT_EQ(ended->payload["recording"], false);
  EXPECT_EQ(ended->payload["info"]["folder"], started->folder);
  EXPECT_TRUE(fs::exists(fs::path(started->folder) / "meeting-info.txt"));
}

TEST(Commands, AudioClipReadsOnlyInsideTheSaveFolders) {
  Harness h;
  auto recording = [](const fs::path& dir) {
    fs::create_directories(dir);
    auto f = TrackFile::create(dir / "recording.wav");
    ASSERT_TRUE(f.ok());
    std::vector<int16_t> s(16000, 100);
    ASSERT_TRUE((*f)->append(s.data(), s.size()).ok());
    ASSERT_TRUE((*f)->finalise().ok());
  };
  recording(h.root / "save" / "r");
  recording(h.root / "elsewhere" / "r");
  fs::create_directory_symlink(h.root / "elsewhere", h.root / "save" / "link");
  auto inside = audio_clip(h.env, (h.root / "save" / "r").string(), 0, 1);
  ASSERT_TRUE(inside.ok()) << inside.error().text;
  EXPECT_EQ(inside->get<std::string>().rfind("data:audio/wav;base64,", 0), 0u);
  for (const fs::path& outside : {h.root / "elsewhere" / "r", h.root / "save" / ".." / "elsewhere" / "r",
                                  h.root / "save" / "link" / "r"}) {
    auto r = audio_clip(h.env, outside.string(), 0, 1);
    ASSERT_FALSE(r.ok()) << outside;
    EXPECT_EQ(r.error().text, "This recording has no audio file") << outside;
  }
  h.env.load_settings = [] { return Result<RecordingSettings>(make_error("settings unreadable")); };
  auto unreadable = audio_clip(h.env, (h.root / "save" / "r").string(), 0, 1);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().text, "This recording has no audio file");
}

TEST(Capture, StopBeforeTheFirstPassPadsToTheElapsedTime) {
  Harness h;
  fs::create_directories(h.root);
  auto outcome = std::make_shared<CaptureOutcome>();
  auto stop = std::make_shared<std::atomic<bool>>(true);
  auto start = SteadyClock::now() - std::chrono::milliseconds(500);
  capture_track({stop, start, "mic-capture", audio::CaptureDevice::kMicrophone, h.root / "mic.wav", &h.audio, outcome});
  EXPECT_FALSE(outcome->error);
  uint64_t samples = outcome->samples;
  EXPECT_GE(samples, 8000u);
  EXPECT_LT(samples, 8000u + 1600u);
  EXPECT_EQ(fs::file_size(h.root / "mic.wav"), 44u + 2 * samples);
}

TEST(Capture, PadSilenceKeepsTheToleranceAndNeverRemoves) {
  Harness h;
  fs::create_directories(h.root);
  auto file = TrackFile::create(h.root / "t.wav");
  ASSERT_TRUE(file.ok());
  auto start = SteadyClock::time_point{} + std::chrono::seconds(100);
  uint64_t counter = 0;
  ASSERT_TRUE(pad_silence(**file, counter, start, 0.2, start + std::chrono::milliseconds(150)).ok());
  EXPECT_EQ(counter, 0u);  // within 0.2 s
  ASSERT_TRUE(pad_silence(**file, counter, start, 0.2, start + std::chrono::milliseconds(250)).ok());
  EXPECT_EQ(counter, 4000u);
  counter = 10000;  // a device that delivered more keeps it
  ASSERT_TRUE(pad_silence(**file, counter, start, 0.0, start + std::chrono::milliseconds(500)).ok());
  EXPECT_EQ(counter, 10000u);
  ASSERT_TRUE(pad_silence(**file, counter, start, 0.0, start - std::chrono::seconds(1)).ok());
  EXPECT_EQ(counter, 10000u);
  EXPECT_EQ((*file)->samples(), 4000u);
}

}  // namespace
}  // namespace parlavine::recording

namespace parlavine::recording {
namespace {

// What the stop hands to the processing, with the folder it was meant for.
struct Handed {
  std::mutex mu;
  std::vector<std::pair<RecordingInfo, std::optional<std::string>>> list;
  void watch(Harness& h) {
    h.env.process_recording = [this](RecordingInfo info, std::optional<std::string> moved_from, SaveLocation) {
      std::lock_guard<std::mutex> l(mu);
      list.emplace_back(std::move(info), std::move(moved_from));
    };
  }
  std::optional<std::string> moved_from() {
    EXPECT_TRUE(testing::wait_until([this] {
      std::lock_guard<std::mutex> l(mu);
      return !list.empty();
    })) << "not processed";
    std::lock_guard<std::mutex> l(mu);
    return list.empty() ? std::nullopt : list.back().second;
  }
};

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The save location on a share whose server is gone (a FUSE file system that answers nothing after INIT):
// Record answers, the slot stays readable while it runs, Stop answers, and the recording is kept, a
// private one where it is, one of a meeting application in the local fallback with the folder it was meant for.
TEST(Session, RecordAndStopAnswerWhileTheSaveLocationDoesNot) {
  for (bool teams : {false, true}) {
    SCOPED_TRACE(teams ? "a Teams recording" : "a private recording");
    Harness h;
    Handed handed;
    handed.watch(h);
    const fs::path share = h.root / "share";
    if (teams) {
      h.add_process(kTeamsPid, "teams");
      h.teams_on_mic(true);
    }
    h.settings.save_location = share.string();
    // Declared before the mount: it is aborted first, so a call blocked on it ends before these are waited for.
    std::future<Result<RecordingInfo>> started;
    std::future<std::optional<RecordingInfo>> read;
    std::future<Result<StoppedRecording>> stopped;
    parlavine::testing::SilentFuseMount mount(share);
    if (!mount.why.empty()) GTEST_SKIP() << "no FUSE mount here: " << mount.why;

    const auto t0 = std::chrono::steady_clock::now();
    started = std::async(std::launch::async, [&] { return begin_recording(h.env); });
    ASSERT_EQ(started.wait_for(10s), std::future_status::ready) << "Record did not answer";
    const auto answered = std::chrono::steady_clock::now() - t0;
    std::printf("Record answered in %.0f ms\n", std::chrono::duration<double, std::milli>(answered).count());
    auto info = started.get();
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(h.shell.events().back().payload["recording"], true);
    read = std::async(std::launch::async, [&] { return current_recording_info(h.state); });
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "the slot is held";
    EXPECT_TRUE(read.get());
    std::this_thread::sleep_for(200ms);

    const auto t1 = std::chrono::steady_clock::now();
    stopped = std::async(std::launch::async, [&] { return finish_recording(h.env); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "Stop did not answer";
    std::printf("Stop answered in %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count());
    auto out = stopped.get();
    ASSERT_TRUE(out.ok()) << out.error().text;
    const RecordingInfo& kept = out->info;
    EXPECT_GT(fs::file_size(kept.you_file), 44u) << "the microphone track";
    if (teams) {
      const std::string name = "2025-03-14 09.05 AM - Teams call";
      EXPECT_EQ(fs::path(kept.folder), h.root / "data" / "Recordings" / name);
      EXPECT_EQ(handed.moved_from(), (share / name).string());
      EXPECT_GT(fs::file_size(*kept.call_audio_file), 44u) << "the call track";
    } else {
      EXPECT_EQ(fs::path(kept.folder), h.root / "private" / "2025-03-14 09.05 AM");
      EXPECT_EQ(handed.moved_from(), std::nullopt);
    }
    EXPECT_EQ(file_text(fs::path(kept.folder) / "meeting-info.txt"), teams ? "Call: MS Teams" : "Call: Private recording");
    EXPECT_EQ(h.shell.events().back().payload["info"]["folder"], kept.folder);
  }
}

// One budget of 3 s from the press of Stop for everything it waits for: a calendar that answers late
// (its meeting after a while, without the user's account) and the account asked again that never comes.
TEST(Session, AStopWaitsForTheCalendarThreeSecondsInAll) {
  Harness h;
  h.add_process(kTeamsPid, "teams");
  h.teams_on_mic(true);
  h.meeting = calendar::CalendarMeeting{{{"Ana Martin", "ana@gmail.com"}}, "ev1", "Interview"};
  auto release = h.hold_meeting_lookup();
  auto never = std::make_shared<std::promise<void>>();
  auto never_released = never->get_future().share();
  std::atomic<int> asked{0};
  h.env.calendar_account = [&asked, never_released]() -> std::optional<calendar::CalendarAccount> {
    if (asked++ > 0) never_released.wait();  // the account asked again at the stop doesn't come
    return std::nullopt;
  };
  ASSERT_TRUE(begin_recording(h.env).ok());
  const auto t0 = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [&] { return finish_recording(h.env); });
  // The meeting comes 2 s into the stop's wait (later, on a busy machine: then it isn't waited for).
  std::this_thread::sleep_for(2s);
  release->set_value();
  auto out = stopped.get();
  const auto waited = std::chrono::steady_clock::now() - t0;
  never->set_value();
  ASSERT_TRUE(out.ok()) << out.error().text;
  std::printf("the stop took %.2f s\n", std::chrono::duration<double>(waited).count());
  EXPECT_LT(waited, kStopWaitsForCalendar + 1500ms) << "one budget, not one per wait";
  EXPECT_TRUE(fs::exists(fs::path(out->info.folder) / "meeting-info.txt"));
}

// A share remounted during the call (a new device number, the same share mounted at the same place) still
// takes the recording, whether it was made there or moves there from the private folder at the stop.
TEST(Session, ARemountedShareStillTakesTheRecording) {
  for (bool moves_there : {false, true}) {
    SCOPED_TRACE(moves_there ? "moves there at the stop" : "made there at the start");
    Harness h;
    Handed handed;
    handed.watch(h);
    const fs::path share = h.root / "share";
    auto mount = std::make_unique<parlavine::testing::TmpfsMount>(share);
    if (!mount->why.empty()) GTEST_SKIP() << mount->why;
    h.settings.save_location = share.string();
    if (moves_there) {
      h.meeting = calendar::CalendarMeeting{{}, "ev1", "Weekly sync"};
    } else {
      h.add_process(kTeamsPid, "teams");
      h.teams_on_mic(true);
    }
    auto started = begin_recording(h.env);
    ASSERT_TRUE(started.ok()) << started.error().text;
    ASSERT_TRUE(h.calendar_settled());
    // The share drops and reconnects, with another device number (a mount made meanwhile took its old one).
    struct stat before {}, after {};
    ASSERT_EQ(::stat(share.c_str(), &before), 0);
    mount.reset();
    parlavine::testing::TmpfsMount meanwhile(h.root / "meanwhile");
    mount = std::make_unique<parlavine::testing::TmpfsMount>(share);
    ASSERT_EQ(mount->why, "");
    ASSERT_EQ(::stat(share.c_str(), &after), 0);
    ASSERT_NE(before.st_dev, after.st_dev);
    auto stopped = finish_recording(h.env);
    ASSERT_TRUE(stopped.ok()) << stopped.error().text;
    const std::string name = moves_there ? "2025-03-14 09.05 AM" : "2025-03-14 09.05 AM - Teams call";
    EXPECT_EQ(fs::path(stopped->info.folder), share / name);
    EXPECT_EQ(handed.moved_from(), std::nullopt);
    EXPECT_TRUE(fs::exists(share / name / "meeting-info.txt"));
  }
}

// Stops into the same folder name at the same time (recordings of the same minute moving into the save
// location) each end in a folder of their own, holding their own files.
TEST(Session, StopsIntoTheSameNameNeverShareAFolder) {
  constexpr int kRecordings = 6;
  const fs::path save = fs::temp_directory_path() / ("session-test-shared-" + std::to_string(getpid()));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(save);
    fs::create_directories(save);
    std::vector<std::unique_ptr<Harness>> hs;
    for (int i = 0; i < kRecordings; ++i) {
      auto& h = *hs.emplace_back(std::make_unique<Harness>());
      h.settings.save_location = save.string();
      h.meeting = calendar::CalendarMeeting{{}, "ev1", "Weekly sync"};  // into the save location at the stop
      auto started = begin_recording(h.env);
      ASSERT_TRUE(started.ok()) << started.error().text;
      ASSERT_TRUE(h.calendar_settled());
      std::ofstream(fs::path(started->folder) / "who.txt") << i;
    }
    std::promise<void> go;
    auto gone = go.get_future().share();
    std::vector<std::future<Result<StoppedRecording>>> stops;
    for (auto& h : hs)
      stops.push_back(std::async(std::launch::async, [&h, gone] {
        gone.wait();
        return finish_recording(h->env);
      }));
    go.set_value();
    std::set<std::string> folders;
    for (int i = 0; i < kRecordings; ++i) {
      auto out = stops[i].get();
      ASSERT_TRUE(out.ok()) << out.error().text;
      folders.insert(out->info.folder);
      EXPECT_EQ(file_text(fs::path(out->info.folder) / "who.txt"), std::to_string(i)) << out->info.folder;
    }
    EXPECT_EQ(folders.size(), static_cast<size_t>(kRecordings));
  }
  fs::remove_all(save);
}

// A move into the save location that can neither rename nor copy (the share is full) leaves nothing of
// itself there; the recording stays whole in the private folder, and the user is told where it is.
TEST(Session, AFailedCopyLeavesNothingBehindAndSaysWhereTheRecordingIs) {
  Harness h;
  Handed handed;
  handed.watch(h);
  const fs::path share = h.root / "share";
  parlavine::testing::TmpfsMount mount(share, "size=256k");
  if (!mount.why.empty()) GTEST_SKIP() << mount.why;
  h.settings.save_location = share.string();
  h.meeting = calendar::CalendarMeeting{{}, "ev1", "Weekly sync"};
  auto started = begin_recording(h.env);
  ASSERT_TRUE(started.ok()) << started.error().text;
  ASSERT_TRUE(h.calendar_settled());
  std::ofstream(fs::path(started->folder) / "a-notes.txt") << "agenda";
  std::ofstream(fs::path(started->folder) / "b-attachment.bin") << std::string(1 << 20, 'x');
  auto stopped = finish_recording(h.env);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  EXPECT_EQ(stopped->info.folder, started->folder);
  EXPECT_EQ(file_text(fs::path(started->folder) / "a-notes.txt"), "agenda");
  EXPECT_EQ(fs::file_size(fs::path(started->folder) / "b-attachment.bin"), 1u << 20);
  EXPECT_TRUE(fs::is_empty(share)) << "a part of the copy was left in the save location";
  EXPECT_EQ(handed.moved_from(), (share / "2025-03-14 09.05 AM").string());
}

}  // namespace
}  // namespace parlavine::recording
