// The reminder loop with an injected clock and sleep, a fixed time zone, and a stand-in fetch and toast.
#include "calendar/reminders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "calendar/graph.h"

namespace parlavine::calendar {
namespace {

using namespace std::chrono_literals;

class Reminders : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1", 1);  // UTC+01:00, no daylight saving
    tzset();
    env_.round_due = [this] { return due_; };
    env_.fetch = [this]() -> Result<std::vector<UpcomingMeeting>> {
      ++fetches_;
      if (fail_fetch_) return make_error("Calendar not connected");
      return list_;
    };
    env_.skipped_event_ids = [this] { return skipped_; };
    env_.show_toast = [this](const UpcomingToast& t) {
      if (toast_open_) return false;
      toasts_.push_back(t);
      return true;
    };
    env_.utc_now = [this] { return utc_; };
    env_.steady_now = [this] { return steady_; };
    env_.sleep = [this](std::chrono::seconds s) {
      utc_ += s;
      steady_ += s;
    };
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  // A meeting starting `ahead` after the clock's next cycle.
  UpcomingMeeting meeting(std::string id, std::chrono::seconds ahead, bool online = true) {
    UpcomingMeeting m;
    m.id = id;
    m.subject = "About " + id;
    m.start = format_utc(utc_ + 30s + ahead);
    m.end = m.start;
    m.is_online = online;
    return m;
  }
  std::vector<std::string> announced() {
    std::vector<std::string> ids;
    for (const auto& t : toasts_) ids.push_back(t.event_id);
    return ids;
  }

  ReminderEnv env_;
  bool due_ = true;
  bool fail_fetch_ = false;
  bool toast_open_ = false;  // another toast is open: a reminder is not shown
  int fetches_ = 0;
  std::vector<UpcomingMeeting> list_;
  std::vector<std::string> skipped_;
  std::vector<UpcomingToast> toasts_;
  std::chrono::system_clock::time_point utc_ = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 9h + 27min + 30s;
  std::chrono::steady_clock::time_point steady_{};
};

TEST_F(Reminders, AnnouncesAMeetingTwoMinutesAwayOnceWithItsLocalStart) {
  list_ = {meeting("m1", 120s)};  // starts 09:30 UTC
  ReminderLoop loop(env_);
  loop.cycle();
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].app, "Teams");
  EXPECT_EQ(toasts_[0].subject, "About m1");
  EXPECT_EQ(toasts_[0].start, "10:30");
  EXPECT_EQ(toasts_[0].event_id, "m1");
  loop.cycle();
  loop.cycle();
  EXPECT_EQ(toasts_.size(), 1u) << "announced once";
}

TEST_F(Reminders, WindowSkipsRecordingAndOrder) {
  UpcomingMeeting in_person = meeting("room", 100s, false);
  UpcomingMeeting far = meeting("far", 150s);
  UpcomingMeeting off = meeting("off", 60s);
  off.record = false;
  UpcomingMeeting skipped_now = meeting("skipped", 60s);
  UpcomingMeeting started = meeting("started", -10s);
  UpcomingMeeting bad = meeting("bad", 60s);
  bad.start = "soon";
  list_ = {started, bad, off, skipped_now, in_person, far};
  skipped_ = {"skipped"};
  ReminderLoop loop(env_);
  loop.cycle();
  EXPECT_EQ(announced(), (std::vector<std::string>{"room"}));
  EXPECT_EQ(toasts_.back().app, "Meeting") << "not an online meeting";
  loop.cycle();  // "far" is now 120 s away
  EXPECT_EQ(announced(), (std::vector<std::string>{"room", "far"}));
  loop.cycle();
  EXPECT_EQ(toasts_.size(), 2u);
  EXPECT_EQ(fetches_, 1) << "the list is fetched again only after 300 s";
}

TEST_F(Reminders, NothingWhileRecordingOrAutoDetectOffAndAFailedFetchWaits) {
  list_ = {meeting("m1", 60s)};
  due_ = false;  // a recording runs, or auto_detect is off
  ReminderLoop loop(env_);
  for (int i = 0; i < 4; ++i) loop.cycle();
  EXPECT_EQ(fetches_, 0);
  EXPECT_TRUE(toasts_.empty());
  EXPECT_TRUE(announced().empty()) << "its window passed during the recording";

  due_ = true;
  fail_fetch_ = true;
  ReminderLoop failing(env_);
  failing.cycle();
  failing.cycle();
  EXPECT_EQ(fetches_, 1) << "a failed fetch is not tried again in the next cycle";
  fail_fetch_ = false;
  for (int i = 0; i < 9; ++i) failing.cycle();  // 300 s after the first fetch
  EXPECT_EQ(fetches_, 2);
}

TEST_F(Reminders, TwoAtOnceAreAnnouncedOneCycleApart) {
  list_ = {meeting("a", 90s), meeting("b", 90s)};
  ReminderLoop loop(env_);
  loop.cycle();
  EXPECT_EQ(announced(), (std::vector<std::string>{"a"}));
  loop.cycle();
  EXPECT_EQ(announced(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Reminders, AReminderThatFindsAToastOpenIsTriedAgainUntilTheMeetingStarts) {
  list_ = {meeting("m1", 100s), meeting("late", 40s)};
  toast_open_ = true;
  ReminderLoop loop(env_);
  loop.cycle();
  loop.cycle();  // "late" has now started, unannounced
  EXPECT_TRUE(toasts_.empty());
  toast_open_ = false;
  loop.cycle();
  EXPECT_EQ(announced(), (std::vector<std::string>{"m1"})) << "shown once the open toast is gone";
  loop.cycle();
  EXPECT_EQ(toasts_.size(), 1u);
}

}  // namespace
}  // namespace parlavine::calendar
