// The vocabulary learner on the test display with the accessibility bus: a dictation is pasted into a GTK
// entry of another process through the real clipboard and XTest, the user corrects a word there with
// xdotool, and the learner, reading the entry through AT-SPI, adds the word to the vocabulary. The test
// starts the accessibility bus itself (scripts/test-env.sh turns GTK's bridge off with NO_AT_BRIDGE=1) and
// runs the entry without that variable. The main thread runs the GTK main loop, which serves the clipboard
// and the AT-SPI back end as in the program; the tests run on another thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/testing/processes.h"
#include "dictation/testing/desktop_fixture.h"
#include "dictation/vocabulary.h"
#include "platform/accessibility/accessibility.h"
#include "platform/keyboard/testing/key_target.h"

namespace parlavine::dictation {
namespace {

using namespace testing;
using keyboard::testing::xdotool;

constexpr int kFocusRounds = 6;  // of wait_until's 10 s each

// The real back end, counting the learner's reads.
class CountingAccessibility final : public accessibility::Accessibility {
 public:
  explicit CountingAccessibility(accessibility::Accessibility& real) : real_(real) {}
  std::optional<accessibility::ElementId> focused_element() override { return real_.focused_element(); }
  std::optional<std::string> read_text(const accessibility::ElementId& element) override {
    ++reads;
    return real_.read_text(element);
  }
  std::atomic<int> reads{0};

 private:
  accessibility::Accessibility& real_;
};

// Starts `argv` in a process group of its own with its output away from ours: the bus it starts and the
// registry that bus starts stay in that group, and none of them holds the test's output open.
pid_t spawn_group(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0), dup2(null, 1), dup2(null, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

bool a11y_bus_up() {
  auto out = parlavine::testing::output_of(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "
      "string:org.a11y.Bus 2>/dev/null");
  return out && out->find("boolean true") != std::string::npos;
}

class LearnerOnTheDesktop : public DesktopDictationTest {
 protected:
  LearnerOnTheDesktop() : DesktopDictationTest("dictation-learner", "visit lisbun tomorrow") {}
  static void SetUpTestSuite() {
    bus_pid_ = spawn_group({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    ASSERT_GT(bus_pid_, 0);
    ASSERT_TRUE(wait_until(a11y_bus_up)) << "the accessibility bus did not start";
    ::unsetenv("NO_AT_BRIDGE");  // for the entry started below: its GTK talks to the bus
    real_ = accessibility::make_atspi_accessibility().release();
  }
  static void TearDownTestSuite() {
    if (bus_pid_ > 0) kill(-bus_pid_, SIGTERM);  // the launcher, its bus and the registry
    int status = 0;
    if (bus_pid_ > 0) waitpid(bus_pid_, &status, 0);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
  void SetUp() override {
    DesktopDictationTest::SetUp();
    if (HasFatalFailure()) return;
    // The learner's minute passes ten times faster.
    LearnerEnv learner;
    learner.accessibility = &counting;
    const auto start = std::chrono::steady_clock::now();
    learner.now = [start] { return start + (std::chrono::steady_clock::now() - start) * 10; };
    learner.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 10); };
    install_learner_env(learner);
  }
  void TearDown() override {
    install_learner_env({});
    DesktopDictationTest::TearDown();
  }
  std::vector<shell::FakeShell::Event> events(const std::string& name) {
    std::vector<shell::FakeShell::Event> out;
    for (auto& e : shell.events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  static inline pid_t bus_pid_ = -1;
  static inline accessibility::Accessibility* real_ = nullptr;  // lives with the process, as in the program
  CountingAccessibility counting{*real_};
};

TEST_F(LearnerOnTheDesktop, ACorrectedWordIsLearned) {
  keyboard::testing::KeyTarget target(dir.path, "learner target");
  ASSERT_TRUE(target.ok());
  // The entry took the focus as it started, maybe before its accessibility bridge had heard from the
  // registry that anyone listens, and then no event was sent: the focus moves off the entry and back
  // until the back end has seen it.
  bool focused = false;
  for (int round = 0; round < kFocusRounds && !focused; ++round) {
    if (round > 0) target.refocus();
    focused = wait_until([&] { return real_->focused_element().has_value(); });
  }
  ASSERT_TRUE(focused) << "no focus event";
  dictate();
  ASSERT_TRUE(wait_until([&] { return target.text() == "visit lisbun tomorrow"; })) << target.text().value_or("<none>");
  // The learner has read the pasted text: now the user corrects the word.
  ASSERT_TRUE(wait_until([&] { return counting.reads.load() >= 1; }));
  ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "5", "visit Lisbon tomorrow"}));
  EXPECT_TRUE(wait_until([&] { return target.text() == "visit Lisbon tomorrow"; }));

  ASSERT_TRUE(wait_until([&] { return !events("dictation-vocabulary").empty(); }));
  EXPECT_EQ(events("dictation-vocabulary")[0].payload, "Lisbon");
  EXPECT_EQ(load_settings(shell).value().dictation_vocabulary, "Lisbon");
  auto pill = events("dictation-state");
  ASSERT_FALSE(pill.empty());
  EXPECT_EQ(pill.back().payload.at("detail"), "Learned: Lisbon");
}

}  // namespace
}  // namespace parlavine::dictation
