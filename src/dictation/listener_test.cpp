// The keyboard listener over the keyboard's test double: registering, the session's events in order, the
// hold timer, the dummy key, a save during a dictation, shortcut capture and a keyboard that can't be
// listened to.
#include "dictation/listener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "base/testing/temp_files.h"
#include "base/testing/wait.h"
#include "platform/keyboard/fake_keyboard.h"
#include "platform/shell/fake_shell.h"

namespace parlavine::dictation {
namespace {

using keyboard::KeyAction;
using keyboard::KeyEvent;
constexpr uint32_t kLCtrl = 162, kLShift = 160, kLWin = 91, kSpace = 32, kA = 65, kEsc = 27, kRAlt = 165;

using testing::wait_until;

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.keyboard = &keys_;
    env_.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> l(mu_);
      slept_.push_back(d);
    };
    env_.now = [this] { return Clock::now() + clock_offset_.load(); };
    listener_ = std::make_shared<KeyboardListener>(&env_);
    listener_->set_shortcut_handler([this](shell::Shell&, bool released) {
      std::lock_guard<std::mutex> l(mu_);
      events_.push_back(released);
    });
  }
  std::vector<bool> events() {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }
  bool events_are(const std::vector<bool>& want) {
    return wait_until([&] { return events() == want; });
  }
  KeyAction down(uint32_t vk) { return keys_.feed({vk, true}); }
  KeyAction up(uint32_t vk) { return keys_.feed({vk, false}); }
  void press_default() {
    EXPECT_EQ(down(kLCtrl), KeyAction::kPass);
    EXPECT_EQ(down(kLShift), KeyAction::kPass);
    EXPECT_EQ(down(kSpace), KeyAction::kSwallow);
  }
  // Runs record_shortcut on a worker, as the command does, and waits until the keyboard is captured.
  std::future<Result<std::string>> record() {
    auto answer = std::async(std::launch::async, [this] { return listener_->record_shortcut(shell_); });
    EXPECT_TRUE(wait_until([&] { return armed(); }));
    EXPECT_TRUE(keys_.capture_all());  // taken before arming
    return answer;
  }
  bool armed() {
    auto config = listener_->config().lock_ignoring_poison();
    return config->has_value() && (*config)->shortcut_recording.has_value();
  }
  std::vector<std::string> recording_events() {
    std::vector<std::string> labels;
    for (const auto& e : shell_.events())
      if (e.name == "shortcut-recording") labels.push_back(e.payload.get<std::string>());
    return labels;
  }

  testing::TempDir tmp_{"listener"};
  shell::FakeShell shell_{tmp_.path};
  keyboard::FakeKeyboardHook keys_;
  DictationEnv env_;
  std::shared_ptr<KeyboardListener> listener_;
  std::mutex mu_;
  std::vector<bool> events_;
  std::vector<std::chrono::milliseconds> slept_;
  std::atomic<std::chrono::steady_clock::duration> clock_offset_{};
};

TEST_F(Listener, RegisteringStartsListeningAndAnUnreadableShortcutKeepsTheOldOne) {
  ASSERT_TRUE(listener_->register_shortcut(shell_, "Ctrl+Shift+Space").ok());
  EXPECT_TRUE(keys_.started());
  EXPECT_EQ(keys_.swallowable(), std::vector<uint32_t>{kSpace});

  auto bad = listener_->register_shortcut(shell_, "Ctrl++");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "Couldn't read the shortcut \"Ctrl++\".");
  EXPECT_EQ(keys_.swallowable(), std::vector<uint32_t>{kSpace});
  press_default();
  ASSERT_TRUE(events_are({false}));
  EXPECT_EQ(up(kLCtrl), KeyAction::kPass);
  EXPECT_TRUE(events_are({false, true}));

  EXPECT_EQ(up(kLShift), KeyAction::kPass);
  EXPECT_EQ(up(kSpace), KeyAction::kPass);

  // Dictation off: the listener keeps running, every key passes, nothing is tracked or sent.
  ASSERT_TRUE(listener_->register_shortcut(shell_, std::nullopt).ok());
  EXPECT_TRUE(keys_.swallowable().empty());
  EXPECT_EQ(down(kLCtrl), KeyAction::kPass);
  EXPECT_EQ(down(kLShift), KeyAction::kPass);
  EXPECT_EQ(down(kSpace), KeyAction::kPass);
  EXPECT_TRUE(listener_->config().lock_ignoring_poison()->value().pressed.empty());
  EXPECT_EQ(events(), (std::vector<bool>{false, true}));
}

TEST_F(Listener, OurOwnStrokesStartNothingWhileTheUsersDo) {
  ASSERT_TRUE(listener_->register_shortcut(shell_, "Ctrl+V").ok());
  EXPECT_EQ(keys_.swallowable(), std::vector<uint32_t>{86});
  keys_.echo_sent = true;
  ASSERT_TRUE(keys_.send_keys({{kLCtrl, true}, {86, true}, {86, false}, {kLCtrl, false}}).ok());
  EXPECT_EQ(down(kLCtrl), KeyAction::kPass);
  EXPECT_EQ(down(86), KeyAction::kSwallow);
  EXPECT_TRUE(events_are({false}));
}

TEST_F(Listener, AModifierOnlyShortcutStartsAfterItsHoldAndTheWindowsKeyReleaseSendsTheDummyKey) {
  ASSERT_TRUE(listener_->register_shortcut(shell_, "Ctrl+Win").ok());
  EXPECT_TRUE(keys_.swallowable().empty());
  EXPECT_EQ(down(kLCtrl), KeyAction::kPass);
  EXPECT_EQ(down(kLWin), KeyAction::kPass);
  ASSERT_TRUE(events_are({false}));
  {
    std::lock_guard<std::mutex> l(mu_);
    EXPECT_EQ(slept_, std::vector<std::chrono::milliseconds>{kHoldTime});
  }
  EXPECT_EQ(up(kLWin), KeyAction::kPass);
  auto sent = keys_.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].vk, 0xE8u);
  EXPECT_TRUE(sent[0].down);
  EXPECT_EQ(sent[1].vk, 0xE8u);
  EXPECT_FALSE(sent[1].down);
  EXPECT_TRUE(events_are({false, true}));
}

TEST_F(Listener, ASaveDuringADictationKeepsItsReleaseAndAChangedShortcutEndsIt) {
  ASSERT_TRUE(listener_->register_shortcut(shell_, "Ctrl+Shift+Space").ok());
  press_default();
  ASSERT_TRUE(events_are({false}));
  ASSERT_TRUE(listener_->register_shortcut(shell_, "Ctrl+Shift+Space").ok());  // the settings saved again
  EXPECT_EQ(up(kSpace), KeyAction::kSwallow);
  EXPECT_TRUE(events_are({false, true}));

  EXPECT_EQ(down(kSpace), KeyAction::kSwallow);
  ASSERT_TRUE(events_are({false, true, false}));
  ASSERT_TRUE(listener_->register_shortcut(shell_, "F9").ok());  // a new shortcut while one runs
  EXPECT_TRUE(events_are({false, true, false, true}));
  EXPECT_EQ(up(kSpace), KeyAction::kPass);
  EXPECT_EQ(events().size(), 4u);
}

// A handler that fails once, with a throw that is no std::exception or with a bad_alloc while the worker
// copies it: that event is lost, the later ones are handled.
TEST_F(Listener, AFailingHandlerLeavesLaterEventsHandled) {
  struct CopyFailsOnce {  // a handler whose copy throws while `fail` is set
    std::shared_ptr<std::atomic<bool>> fail;
    std::function<void(bool)> note;
    CopyFailsOnce(std::shared_ptr<std::atomic<bool>> f, std::function<void(bool)> n)
        : fail(std::move(f)), note(std::move(n)) {}
    CopyFailsOnce(const CopyFailsOnce& o) : fail(o.fail), note(o.note) {
      if (fail->exchange(false)) throw std::bad_alloc();
    }
    CopyFailsOnce(CopyFailsOnce&&) noexcept = default;
    void operator()(shell::Shell&, bool released) const { note(released); }
  };
  auto note = [this](bool released) {
    std::lock_guard<std::mutex> l(mu_);
    events_.push_back(released);
  };
  for (bool throw_from_copy : {false, true}) {
    SCOPED_TRACE(throw_from_copy ? "copying the handler throws bad_alloc" : "the handler throws an int");
    listener_ = std::make_shared<KeyboardListener>(&env_);
    {
      std::lock_guard<std::mutex> l(mu_);
      events_.clear();
    }
    auto fail = std::make_shared<std::atomic<bool>>(false);
    if (throw_from_copy) {
      listener_->set_shortcut_handler(CopyFailsOnce(fail, note));
    } else {
      listener_->set_shortcut_handler([fail, note](shell::Shell&, bool released) {
        note(released);
        if (fail->exchange(false)) throw 7;
      });
    }
    ASSERT_TRUE(listener_->register_shortcut(shell_, "F9").ok());
    fail->store(true);
    EXPECT_EQ(down(120), KeyAction::kSwallow);
    ASSERT_TRUE(wait_until([&] { return !fail->load(); }));  // the failure happened
    EXPECT_EQ(up(120), KeyAction::kSwallow);
    EXPECT_EQ(down(120), KeyAction::kSwallow);
    EXPECT_EQ(up(120), KeyAction::kSwallow);
    // The handler that throws noted its press; the one whose copy threw never ran for it.
    const std::vector<bool> want = throw_from_copy ? std::vector<bool>{true, false, true}
                                                   : std::vector<bool>{false, true, false, true};
    EXPECT_TRUE(events_are(want)) << "events handled: " << events().size();
  }
}

TEST_F(Listener, RecordingAnswersTheLabelAndSwallowsTheKeys) {
  ASSERT_TRUE(listener_->register_shortcut(shell_, "Ctrl+Shift+Space").ok());
  auto answer = record();
  for (uint32_t vk : {kLCtrl, kLShift, kSpace}) EXPECT_EQ(down(vk), KeyAction::kSwallow);
  for (uint32_t vk : {kSpace, kLShift, kLCtrl}) EXPECT_EQ(up(vk), KeyAction::kSwallow);
  auto label = answer.get();
  ASSERT_TRUE(label.ok());
  EXPECT_EQ(*label, "Ctrl+Shift+Space");
  EXPECT_TRUE(events().empty());  // the shortcut was not matched meanwhile
  EXPECT_FALSE(keys_.capture_all());
  EXPECT_TRUE(wait_until([&] { return recording_events().size() == 3; }));
  auto labels = recording_events();
  std::sort(labels.begin(), labels.end());  // each emit runs on a thread of its own
  EXPECT_EQ(labels, (std::vector<std::string>{"Ctrl+Shift", "Ctrl+Shift+Space", "LCtrl"}));

  struct Case {
    std::vector<std::pair<uint32_t, bool>> keys;
    std::string answer;
  };
  const Case cases[] = {
      {{{kRAlt, true}, {kRAlt, false}}, "RAlt"},
      {{{kEsc, true}, {kEsc, false}}, ""},  // Escape alone: no shortcut
      {{{kLCtrl, true}, {kEsc, true}, {kEsc, false}, {kLCtrl, false}}, "Ctrl+Esc"},
  };
  for (const Case& c : cases) {
    auto waiting = record();
    for (auto [vk, d] : c.keys) EXPECT_EQ(keys_.feed({vk, d}), KeyAction::kSwallow);
    auto got = waiting.get();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.answer);
  }
  // Normal mode again afterwards.
  press_default();
  EXPECT_TRUE(events_are({false}));
  EXPECT_TRUE(wait_until([&] { return recording_events().size() == 7; }));
}

TEST_F(Listener, RecordingEndsOnCancelOnANewerRecordingAndAfterTwentySeconds) {
  ASSERT_TRUE(listener_->register_shortcut(shell_, "Ctrl+Shift+Space").ok());
  auto cancelled = record();
  listener_->cancel_shortcut_recording();
  EXPECT_EQ(cancelled.get().value(), "");
  EXPECT_FALSE(keys_.capture_all());

  auto first = record();
  auto second = std::async(std::launch::async, [this] { return listener_->record_shortcut(shell_); });
  EXPECT_EQ(first.get().value(), "");
  ASSERT_TRUE(wait_until([&] { return armed(); }));
  EXPECT_TRUE(keys_.capture_all());  // the second still records
  EXPECT_EQ(down(kA), KeyAction::kSwallow);
  EXPECT_EQ(up(kA), KeyAction::kSwallow);
  EXPECT_EQ(second.get().value(), "A");
  EXPECT_TRUE(wait_until([&] { return recording_events() == std::vector<std::string>{"A"}; }));

  auto timed_out = record();
  clock_offset_.store(std::chrono::seconds(20));
  auto r = timed_out.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "No key pressed. Click Change and try again.");
  EXPECT_FALSE(keys_.capture_all());
  EXPECT_FALSE(listener_->config().lock_ignoring_poison()->value().shortcut_recording.has_value());
  press_default();
  EXPECT_TRUE(events_are({false}));

  listener_->cancel_shortcut_recording();  // nothing recorded: harmless, empties the held keys
  EXPECT_TRUE(listener_->config().lock_ignoring_poison()->value().pressed.empty());
}

TEST_F(Listener, RecordingStartsTheListenerWhenNoShortcutWasRegistered) {
  auto answer = record();
  EXPECT_TRUE(keys_.started());
  EXPECT_EQ(down(kA), KeyAction::kSwallow);
  EXPECT_EQ(up(kA), KeyAction::kSwallow);
  EXPECT_EQ(answer.get().value(), "A");
  EXPECT_TRUE(wait_until([&] { return recording_events() == std::vector<std::string>{"A"}; }));
}

TEST_F(Listener, AKeyboardThatCantBeListenedToIsReportedAndNothingBreaks) {
  keys_.start_error = "Global shortcuts need an X11 session; this desktop runs Wayland.";
  auto r = listener_->register_shortcut(shell_, "Ctrl+Shift+Space");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, *keys_.start_error);
  EXPECT_EQ(listener_->register_shortcut(shell_, "Ctrl+Shift+Space").error().text, *keys_.start_error);
  EXPECT_TRUE(listener_->register_shortcut(shell_, std::nullopt).ok());  // dictation off: nothing to report
  EXPECT_EQ(listener_->record_shortcut(shell_).error().text, *keys_.start_error);
  EXPECT_EQ(listener_->register_shortcut(shell_, "Ctrl++").error().text, "Couldn't read the shortcut \"Ctrl++\".");

  // No keyboard at all.
  DictationEnv bare;
  auto alone = std::make_shared<KeyboardListener>(&bare);
  EXPECT_EQ(alone->register_shortcut(shell_, "Ctrl+Shift+Space").error().text, kListenerNotRunning);
  EXPECT_EQ(alone->record_shortcut(shell_).error().text, kListenerNotRunning);
}

TEST_F(Listener, APoisonedRecordRefusesAndPassesEveryKey) {
  ASSERT_TRUE(listener_->register_shortcut(shell_, "Ctrl+Shift+Space").ok());
  try {
    auto guard = listener_->config().lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(listener_->register_shortcut(shell_, "F9").error().text, kPoisonedLockText);
  EXPECT_EQ(listener_->record_shortcut(shell_).error().text, kPoisonedLockText);
  EXPECT_EQ(down(kLCtrl), KeyAction::kPass);
  EXPECT_EQ(down(kLShift), KeyAction::kPass);
  EXPECT_EQ(down(kSpace), KeyAction::kPass);
  listener_->cancel_shortcut_recording();
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace parlavine::dictation
