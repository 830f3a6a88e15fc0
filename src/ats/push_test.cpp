#include "ats/push.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "ats/zoho.h"
#include "core/credentials.h"
#include "core/recording_info.h"
#include "platform/keyring/fake_keyring.h"
#include "platform/shell/fake_shell.h"

namespace parlavine::ats {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_credential_keyring(std::make_shared<keyring::FakeKeyring>());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    set_credential_keyring(nullptr);
    std::filesystem::remove_all(root_);
  }
  void write_meeting(std::optional<std::string> candidate) {
    recording::RecordingInfo info;
    info.folder = folder_.string();
    info.you_file = (folder_ / "mic.wav").string();
    info.call_kind = "MS Teams";
    info.candidate_email = std::move(candidate);
    std::ofstream(folder_ / "meeting.json") << recording::pretty_recording_info(info);
  }
  // Pushes through the command and checks answer, zoho.json and the event agree; returns the detail.
  std::string push_failed() {
    auto answer = push_to_zoho(shell_, folder_.string());
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ((*answer)["state"], "failed");
    EXPECT_EQ(pretty_push_status(*read_push_status(folder_.string())), read_file(folder_ / "zoho.json"));
    EXPECT_EQ(answer->dump(), push_status_json(*read_push_status(folder_.string())).dump());
    auto events = shell_.events();
    EXPECT_FALSE(events.empty());
    if (!events.empty()) {
      EXPECT_EQ(events.back().name, "ats-status");
      EXPECT_EQ(events.back().payload, (Json{{"folder", folder_.string()}, {"state", "failed"},
                                              {"detail", (*answer)["detail"].get<std::string>()}}));
    }
    return (*answer)["detail"].get<std::string>();
  }

  std::filesystem::path root_ = std::filesystem::temp_directory_path() / ("push-test-" + std::to_string(::getpid()));
  std::filesystem::path folder_ = root_ / "2025-03-14 09.05 AM Teams call";
  shell::FakeShell shell_{root_};
};

TEST_F(PushTest, FailuresBeforeTheSignInAreStoredAndReported) {
  EXPECT_EQ(push_failed(), "This recording has no meeting details");
  write_meeting(std::nullopt);
  EXPECT_EQ(push_failed(), "No candidate email for this meeting (nothing to match in Zoho)");
  write_meeting("jane@example.com");
  EXPECT_EQ(push_failed(), kNotConnectedText);
  std::ofstream(folder_ / "meeting.json") << "{\"folder\": 1}";
  EXPECT_EQ(push_failed().rfind("invalid type: integer `1`, expected a string at line 1 column", 0), 0u);
}

TEST_F(PushTest, ZohoJsonHasAllSevenKeysAndALocalTimestamp) {
  push_failed();
  const std::string file = read_file(folder_ / "zoho.json");
  EXPECT_EQ(file.rfind("{\n  \"state\": \"failed\",\n  \"detail\": \"This recording has no meeting details\",\n"
                       "  \"candidate_name\": null,\n  \"at\": \"", 0), 0u) << file;
  EXPECT_NE(file.find("\",\n  \"candidate_id\": null,\n  \"note_id\": null,\n  \"attachment_id\": null\n}"),
            std::string::npos) << file;
  EXPECT_EQ(file.back(), '}');
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(read_push_status(folder_.string())->at, rfc3339));
}

TEST_F(PushTest, SyncSpeakersPushesAgainOnlyAfterASentPush) {
  write_meeting("jane@example.com");
  auto answer = sync_speakers_to_zoho(shell_, folder_.string());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, nullptr);
  EXPECT_TRUE(shell_.events().empty());

  PushStatus sent{"sent", "Summary and transcript added to Jane Doe in Zoho Recruit.", "Jane Doe",
                  "2025-03-14T09:05:00+01:00", "c1", "n1", "a1"};
  std::ofstream(folder_ / "zoho.json") << pretty_push_status(sent);
  answer = sync_speakers_to_zoho(shell_, folder_.string());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["detail"], kNotConnectedText);
  EXPECT_EQ(read_push_status(folder_.string())->state, "failed");
  EXPECT_EQ(*sync_speakers_to_zoho(shell_, folder_.string()), nullptr) << "failed is not sent";
}

}  // namespace
}  // namespace parlavine::ats
