#include "app/dispatcher.h"
#include "core/least_forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <unistd.h>

#include "base/testing/temp_files.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"

namespace parlavine {
namespace {

using namespace std::chrono_literals;

struct Answer {
  bool ok = false;
  std::string text;  // compact JSON or the error text
  std::thread::id thread;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    store::forget_open_stores_for_tests();
  }
  void TearDown() override { runtime_.shutdown(); }

  // Dispatches and waits for the one answer; nullopt when the dispatcher did not handle the name.
  std::optional<Answer> call(std::string_view name, Json args = Json::object(), bool test_commands = false) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    Responder respond = [promise, calls](Result<OrderedJson> r) {
      if (calls->fetch_add(1) > 0) {
        ADD_FAILURE() << "answered twice";
        return;
      }
      Answer a;
      a.ok = r.ok();
      a.text = r.ok() ? compact_json(r.value()) : r.error().text;
      a.thread = std::this_thread::get_id();
      promise->set_value(std::move(a));
    };
    if (!dispatch_command(ctx_, name, args, respond, test_commands)) return std::nullopt;
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer for " << name;
      return std::nullopt;
    }
    return future.get();
  }

  testing::TempDir tmp_{"dispatcher-test"};
  const std::filesystem::path& root_ = tmp_.path;
  shell::FakeShell shell_{root_};
  runtime::Runtime runtime_;
  std::function<std::optional<std::string>()> picker_;
  CommandContext ctx_{shell_, runtime_, [this] { return picker_ ? picker_() : std::nullopt; }};
};

TEST(CommandTable, HoldsExactlyTheCommandsOnceWithTheirKinds) {
  const std::vector<std::pair<std::string_view, CommandKind>> expected = {
      {"start_recording", CommandKind::async},     {"stop_recording", CommandKind::async},
      {"current_recording", CommandKind::sync},    {"recent_recordings", CommandKind::sync},
      {"audio_clip", CommandKind::sync},           {"transcript_turns", CommandKind::sync},
      {"transcript_speakers", CommandKind::sync},  {"rename_turn", CommandKind::sync},
      {"split_turn", CommandKind::sync},           {"rename_speakers", CommandKind::sync},
      {"edit_turn", CommandKind::sync},            {"speaker_suggestions", CommandKind::sync},
      {"get_settings", CommandKind::sync},         {"save_settings", CommandKind::sync},
      {"cloud_sync_service", CommandKind::sync},   {"supported_languages", CommandKind::sync},
      {"pick_save_folder", CommandKind::async},    {"cancel_shortcut_recording", CommandKind::sync},
      {"set_meeting_recording", CommandKind::sync}, {"models_status", CommandKind::sync},
      {"test_byok_connection", CommandKind::async}, {"set_byok_key", CommandKind::async},
      {"has_byok_key", CommandKind::async},        {"clear_byok_key", CommandKind::async},
      {"record_shortcut", CommandKind::async},     {"set_stt_key", CommandKind::async},
      {"has_stt_key", CommandKind::async},         {"clear_stt_key", CommandKind::async},
      {"connect_calendar", CommandKind::async},    {"calendar_status", CommandKind::async},
      {"upcoming_meetings", CommandKind::async},   {"disconnect_calendar", CommandKind::sync},
      {"zoho_connect", CommandKind::async},        {"zoho_status", CommandKind::async},
      {"zoho_disconnect", CommandKind::async},     {"push_to_zoho", CommandKind::async},
      {"sync_speakers_to_zoho", CommandKind::async},
  };
  std::set<std::string_view> seen;
  for (const CommandSpec& c : command_table()) {
    EXPECT_TRUE(seen.insert(c.name).second) << "duplicate " << c.name;
    EXPECT_TRUE(c.bind) << c.name;
  }
  ASSERT_EQ(command_table().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(command_table()[i].name, expected[i].first);
    EXPECT_EQ(command_table()[i].kind, expected[i].second) << expected[i].first;
  }
  for (const CommandSpec& c : test_command_table()) EXPECT_EQ(seen.count(c.name), 0u) << c.name;
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  for (std::string_view name : {"nope", "Get_settings", "get_settings ", "", "test_throw"})
    EXPECT_FALSE(call(name).has_value()) << "'" << name << "'";
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndReason) {
  struct Case {
    std::string_view command;
    Json args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"edit_turn", {{"folder", "/x"}, {"index", -1}, {"text", "a"}},
       "invalid args `index` for command `edit_turn`: invalid value: integer `-1`, expected u64"},
      {"edit_turn", {{"folder", "/x"}, {"index", 1.5}, {"text", "a"}},
       "invalid args `index` for command `edit_turn`: invalid type: floating point `1.5`, expected u64"},
      {"edit_turn", {{"index", 1}, {"text", "a"}},
       "invalid args `folder` for command `edit_turn`: command edit_turn missing required key folder"},
      {"edit_turn", Json::object(), "invalid args `folder` for command `edit_turn`: command edit_turn missing required key folder"},
      // Each turn command reads its own text key.
      {"edit_turn", {{"folder", "/x"}, {"index", 0}, {"name", "A"}},
       "invalid args `text` for command `edit_turn`: command edit_turn missing required key text"},
      {"rename_turn", {{"folder", "/x"}, {"index", 0}, {"text", "a"}},
       "invalid args `name` for command `rename_turn`: command rename_turn missing required key name"},
      {"split_turn", {{"folder", "/x"}, {"index", 0}, {"atChar", "3"}, {"name", "A"}},
       "invalid args `atChar` for command `split_turn`: invalid type: string \"3\", expected u64"},
      {"recent_recordings", {{"saveLocations", {"/a", 2}}, {"limit", 3}},
       "invalid args `saveLocations` for command `recent_recordings`: invalid type: integer `2`, expected a string"},
      {"rename_speakers", {{"folder", "/x"}, {"names", {"A", "B"}}},
       "invalid args `names` for command `rename_speakers`: invalid type: sequence, expected a map"},
      {"audio_clip", {{"folder", "/x"}, {"startSecs", 1}, {"endSecs", nullptr}},
       "invalid args `endSecs` for command `audio_clip`: invalid type: null, expected f64"},
      {"set_meeting_recording", {{"eventId", "e1"}, {"record", "no"}},
       "invalid args `record` for command `set_meeting_recording`: invalid type: string \"no\", expected a boolean"},
      {"save_settings", {{"settings", {{"auto_save", 1}, {"save_location", 2}}}},
       "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a boolean"},
      {"cloud_sync_service", {{"path", nullptr}},
       "invalid args `path` for command `cloud_sync_service`: invalid type: null, expected a string"},
      // Asynchronous commands answer their argument errors from their task.
      {"has_byok_key", {{"provider", "OpenAI"}},
       "invalid args `provider` for command `has_byok_key`: unknown variant `OpenAI`, expected one of `anthropic`, "
       "`openai`, `gemini`, `deepseek`, `mistral`, `qwen`, `glm`, `openai_compatible`"},
      {"set_stt_key", {{"engine", "groq"}}, "invalid args `key` for command `set_stt_key`: command set_stt_key missing required key key"},
      {"push_to_zoho", Json::object(), "invalid args `folder` for command `push_to_zoho`: command push_to_zoho missing required key folder"},
  };
  for (const Case& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command;
    EXPECT_EQ(answer->text, c.text);
  }
}

TEST_F(DispatcherTest, SynchronousCommandsAnswerOnTheCallingThreadAndIgnoreExtraArguments) {
  auto answer = call("current_recording", {{"anything", 1}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->text, "null");
  EXPECT_EQ(answer->thread, std::this_thread::get_id());

  answer = call("supported_languages");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text,
            R"([{"code":"en","english_name":"English","native_name":"English"},)"
            R"({"code":"fr","english_name":"French","native_name":"Français"}])");
}

TEST_F(DispatcherTest, AsynchronousCommandsAnswerFromTheRuntime) {
  auto answer = call("push_to_zoho", {{"folder", "/nonexistent/recording"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_NE(answer->text.find(R"("state":"failed","detail":"This recording has no meeting details")"),
            std::string::npos)
      << answer->text;
  EXPECT_NE(answer->thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, WorkThatThrowsAnswersTheTaskFailureAndTheNextCommandIsAnswered) {
  for (std::string_view name : {"test_throw", "test_throw_sync"}) {
    auto failed = call(name, Json::object(), /*test_commands=*/true);
    ASSERT_TRUE(failed) << name;
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->text, "task panicked with message \"test failure\"");
    auto next = call("cloud_sync_service", {{"path", "/home/u/Dropbox/Calls"}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text, "\"Dropbox\"");
  }
}

TEST_F(DispatcherTest, AnOpenFolderPickerDoesNotHoldUpOtherCommands) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> opened;
  picker_ = [&, released]() -> std::optional<std::string> {
    opened.set_value();
    released.wait();
    return std::nullopt;
  };
  std::promise<Answer> picked;
  ASSERT_TRUE(dispatch_command(ctx_, "pick_save_folder", Json::object(), [&](Result<OrderedJson> r) {
    picked.set_value(Answer{r.ok(), r.ok() ? compact_json(r.value()) : r.error().text, {}});
  }));
  ASSERT_EQ(opened.get_future().wait_for(10s), std::future_status::ready);

  auto sync = call("cloud_sync_service", {{"path", "D:\\Box\\Calls"}});
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->text, "\"Box\"");
  auto async = call("has_stt_key", {{"engine", "local"}});
  ASSERT_TRUE(async);
  EXPECT_EQ(async->text, "false");

  release.set_value();
  auto future = picked.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  Answer a = future.get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
}

TEST_F(DispatcherTest, CommandsReachTheirSubsystems) {
  auto answer = call("edit_turn", {{"folder", "/etc"}, {"index", 0}, {"text", "a"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "That folder isn't a YAVO Parlavine recording folder");
  answer = call("upcoming_meetings");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "Calendar not connected");
  answer = call("start_recording");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, kNotBuiltText) << "no recording services in this context";
}

}  // namespace
}  // namespace parlavine
