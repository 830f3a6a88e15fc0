#include "app/app.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include "base/testing/temp_files.h"
#include "platform/shell/fake_shell.h"
#include "platform/shell/manifest.h"
#include "platform/store/store.h"

namespace parlavine {
namespace {

using namespace std::chrono_literals;

using testing::read_file;

TEST(ManifestThread, BuildsOnAn8MiBStackAndReportsAFailedBuild) {
  std::size_t stack = 0;
  auto manifest = build_manifest_on_big_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    shell::Manifest m;
    m.identifier = "com.parlavine.app";
    return m;
  });
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->identifier, "com.parlavine.app");
  EXPECT_GE(stack, 8u * 1024 * 1024);

  EXPECT_FALSE(build_manifest_on_big_stack([]() -> shell::Manifest { throw std::runtime_error("no assets"); }));
}

class SetupHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "data");
    setenv("HOME", root_.c_str(), 1);
    store::forget_open_stores_for_tests();
  }

  // Loops that report their start and then return (the real ones never do).
  SetupLoops reporting_loops() {
    return SetupLoops{[this](shell::Shell&) { watch_.set_value(); }, [this](shell::Shell&) { remind_.set_value(); }};
  }
  void expect_both_loops_started() {
    EXPECT_EQ(watch_.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(remind_.get_future().wait_for(10s), std::future_status::ready);
  }

  testing::TempDir tmp_{"app-test"};
  const std::filesystem::path& root_ = tmp_.path;
  shell::FakeShell shell_{root_};
  std::promise<void> watch_, remind_;
};

TEST_F(SetupHookTest, DropsTheLegacyCalendarTokensAndStartsBothLoops) {
  std::ofstream(root_ / "data" / "calendar_auth.json") << R"({"tokens": {"a": 1}, "keep": true})";
  setup_app(shell_, reporting_loops());
  EXPECT_EQ(read_file(root_ / "data" / "calendar_auth.json"), "{\n  \"keep\": true\n}");
  expect_both_loops_started();
}

TEST_F(SetupHookTest, UnreadableSettingsAndNoCalendarFileStillStartBothLoops) {
  std::ofstream(root_ / "data" / "settings.json") << R"({"settings": {"auto_save": 1}})";
  setup_app(shell_, reporting_loops());
  EXPECT_FALSE(std::filesystem::exists(root_ / "data" / "calendar_auth.json"));
  expect_both_loops_started();
}

}  // namespace
}  // namespace parlavine
