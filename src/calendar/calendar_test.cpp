#include "calendar/calendar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/recording_info.h"
#include "core/settings.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"

namespace parlavine::calendar {
namespace {

class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "data");
    setenv("HOME", root_.c_str(), 1);
    store::forget_open_stores_for_tests();
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const char* name, const std::string& text) {
    std::ofstream(root_ / "data" / name) << text;
    store::forget_open_stores_for_tests();
  }

  std::filesystem::path root_ = std::filesystem::temp_directory_path() / ("calendar-test-" + std::to_string(::getpid()));
  shell::FakeShell shell_{root_};
};

TEST_F(CalendarTest, NotConnectedServicesAnswerTheirLeastForm) {
  EXPECT_EQ(valid_calendar_token().error().text, "Calendar not connected");
  EXPECT_FALSE(current_calendar_meeting());
  EXPECT_EQ(upcoming_meetings(shell_).error().text, "Calendar not connected");
}

TEST_F(CalendarTest, SkippedIdsReadOnlyAListOfTexts) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"skipped_event_ids": ["a", "b"]})", {"a", "b"}},
      {R"({"skipped_event_ids": "a"})", {}},
      {R"({"skipped_event_ids": ["a", null]})", {}},
      {R"({"other": ["a"]})", {}},
      {"not json", {}},
  };
  for (const auto& [text, ids] : cases) {
    write(kMeetingPrefsFile, text);
    EXPECT_EQ(load_skipped_event_ids(shell_), ids) << text;
  }
}

TEST_F(CalendarTest, ReminderRoundsRunOnlyWithAutoDetectAndNoRecording) {
  EXPECT_TRUE(reminder_round_due(shell_)) << "defaults: auto_detect on";
  write("settings.json", R"({"settings": {"auto_detect": false}})");
  EXPECT_FALSE(reminder_round_due(shell_));
  write("settings.json", R"({"settings": {"auto_detect": "yes"}})");
  EXPECT_FALSE(reminder_round_due(shell_)) << "unreadable settings skip the round";
  write("settings.json", R"({"settings": {"auto_detect": true}})");
  std::optional<recording::RecordingInfo> running = recording::RecordingInfo{};
  recording::install_recording_query([&running] { return running; });
  EXPECT_FALSE(reminder_round_due(shell_));
  running.reset();
  EXPECT_TRUE(reminder_round_due(shell_));
  recording::install_recording_query(nullptr);
}

}  // namespace
}  // namespace parlavine::calendar
