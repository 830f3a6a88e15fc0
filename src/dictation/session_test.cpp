// The dictation state machine with the platform doubles: press, release, tap, hands-free, the not-ready
// and still-writing pills, processing's outcomes, the paste and the clipboard, ducking and the pill timers.
#include "dictation/session.h"

#include <gtest/gtest.h>

#include <thread>

#include "dictation/ducking.h"
#include "dictation/listener.h"
#include "dictation/pill.h"
#include "dictation/testing/session_fixture.h"

namespace parlavine::dictation {
namespace {

using namespace testing;
using keyboard::KeyStroke;

constexpr uint32_t kCtrl = 0x11, kV = 0x56;

bool same_strokes(const std::vector<KeyStroke>& a, const std::vector<KeyStroke>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].vk != b[i].vk || a[i].down != b[i].down) return false;
  return true;
}
const std::vector<KeyStroke> kCtrlV = {{kCtrl, true}, {kV, true}, {kV, false}, {kCtrl, false}};

class Session : public SessionTest {
 protected:
  // A press, the microphone's blocks read, `held` on the clock, then a release.
  void dictate(std::vector<std::vector<float>> blocks, std::chrono::milliseconds held = 2s) {
    size_t total = 0;
    for (auto& b : blocks) total += b.size();
    script_microphone(std::move(blocks));
    handle_dictation_key(shell, false);
    ASSERT_TRUE(recording());
    ASSERT_TRUE(wait_until([&] { return recorded_samples() == total; }));
    test_clock().advance(held);
    handle_dictation_key(shell, true);
    wait_idle();
  }
};

TEST_F(Session, ReleaseWithoutSessionDoesNothing) {
  handle_dictation_key(shell, true);
  EXPECT_TRUE(idle());
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(Session, HoldSpeakReleasePastesAndGivesTheClipboardBack) {
  clipboard.set_contents({{{clipboard::kTextTarget, "earlier"}}});
  dictate({tone(16000), tone(16000)});
  EXPECT_EQ(transcribed, std::vector<size_t>{32000});
  EXPECT_EQ(clipboard.history(), std::vector<std::string>{"Hello there."});
  EXPECT_TRUE(same_strokes(keyboard.sent(), kCtrlV));
  EXPECT_EQ(clipboard.text(), "earlier");
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"listening|Listening… release to write", "writing|Writing…"}));
  auto calls = shell.calls();
  EXPECT_EQ(calls.front(), "show dictation");
  EXPECT_EQ(calls.back(), "hide dictation");
}

// Elapsed time from the session's store to the release decides: below 350 ms a tap, from 350 ms a stop.
TEST_F(Session, TapTable) {
  struct Case {
    std::chrono::nanoseconds held;
    bool hands_free;
  } cases[] = {{0ns, true}, {349ms, true}, {349'999'999ns, true}, {350ms, false}, {351ms, false}, {5s, false}};
  for (const Case& c : cases) {
    script_microphone({tone(9000)});
    handle_dictation_key(shell, false);
    ASSERT_TRUE(wait_until([&] { return recorded_samples() == 9000; }));
    test_clock().advance(c.held);
    handle_dictation_key(shell, true);
    EXPECT_EQ(hands_free(), c.hands_free) << c.held.count();
    if (c.hands_free) {
      EXPECT_EQ(last_pill_state(), "hands_free|Hands-free: press the shortcut again to finish");
      handle_dictation_key(shell, true);  // a release in hands-free does nothing
      EXPECT_TRUE(hands_free());
      handle_dictation_key(shell, false);  // the next press ends it
      ASSERT_TRUE(wait_until([&] { return test_clock().waiting() >= 1; }));  // its timer
    }
    wait_idle();
    test_clock().drain();  // the finished session's hands-free timer
  }
  EXPECT_EQ(transcribed.size(), std::size(cases));
}

TEST_F(Session, PressDuringPushToTalkDoesNothing) {
  script_microphone({tone(9000)});
  handle_dictation_key(shell, false);
  test_clock().advance(400ms);
  handle_dictation_key(shell, false);
  EXPECT_TRUE(recording());
  EXPECT_FALSE(hands_free());
  handle_dictation_key(shell, true);
  wait_idle();
}

TEST_F(Session, HandsFreeEndsAfter300Seconds) {
  script_microphone({tone(9000)});
  handle_dictation_key(shell, false);
  ASSERT_TRUE(wait_until([&] { return recorded_samples() == 9000; }));
  handle_dictation_key(shell, true);
  ASSERT_TRUE(hands_free());
  ASSERT_TRUE(wait_until([&] { return test_clock().waiting() >= 1; }));
  test_clock().open_timers();
  wait_idle();
  auto slept = test_clock().slept();
  EXPECT_NE(std::find(slept.begin(), slept.end(), std::chrono::milliseconds(300s)), slept.end());
  EXPECT_EQ(transcribed, std::vector<size_t>{9000});
}

TEST_F(Session, AnEndedSessionsTimerLeavesALaterSessionAlone) {
  script_microphone({tone(9000)});
  handle_dictation_key(shell, false);
  handle_dictation_key(shell, true);  // tap: hands-free, timer waiting
  ASSERT_TRUE(wait_until([&] { return test_clock().waiting() >= 1; }));
  handle_dictation_key(shell, false);  // ends it
  wait_idle();
  script_microphone({tone(9000)});
  test_clock().advance(1s);
  handle_dictation_key(shell, false);  // a new push-to-talk session
  ASSERT_TRUE(recording());
  test_clock().drain();  // the first session's timer ends
  EXPECT_TRUE(recording());
  test_clock().advance(1s);
  handle_dictation_key(shell, true);
  wait_idle();
}

TEST_F(Session, PressWhileStillWriting) {
  dictation_writing().store(true);
  handle_dictation_key(shell, false);
  EXPECT_FALSE(recording());
  EXPECT_EQ(pill_states(), std::vector<std::string>{"writing|Still writing the last one…"});
  EXPECT_TRUE(test_clock().slept().empty());  // no delayed hide
  dictation_writing().store(false);
}

// Readiness: the small model, or quality "best" with both large files; cloud engines skip the check.
TEST_F(Session, ReadinessTable) {
  fs::path models = dir.path / "data" / "models";
  struct Case {
    const char* engine;
    const char* quality;
    bool small, large, vad;
    bool starts;
  } cases[] = {
      {"local", "fast", true, false, false, true},   {"local", "fast", false, true, true, false},
      {"", "fast", false, false, false, false},      {"local", "best", false, true, true, true},
      {"local", "best", false, true, false, false},  {"local", "best", false, false, true, false},
      {"groq", "fast", false, false, false, true},   {"openai", "fast", false, false, false, true},
  };
  for (const Case& c : cases) {
    fs::remove(models / "ggml-small-q5_1.bin");
    fs::remove(models / "ggml-large-v3-turbo-q5_0.bin");
    fs::remove(models / "ggml-silero-v5.1.2.bin");
    if (c.small) std::ofstream(models / "ggml-small-q5_1.bin").close();
    if (c.large) std::ofstream(models / "ggml-large-v3-turbo-q5_0.bin").close();
    if (c.vad) std::ofstream(models / "ggml-silero-v5.1.2.bin").close();
    save_settings([&](Settings& s) {
      s.dictation_engine = c.engine;
      s.dictation_quality = c.quality;
    });
    int before = warmups.load();
    test_clock().clear_slept();
    script_microphone({tone(9000)});
    handle_dictation_key(shell, false);
    EXPECT_EQ(recording(), c.starts) << c.engine << " " << c.quality;
    if (c.starts) {
      EXPECT_EQ(last_pill_state(), "listening|Listening… release to write");
      ASSERT_TRUE(wait_until([&] { return recorded_samples() == 9000; }));
      test_clock().advance(1s);
      handle_dictation_key(shell, true);
      wait_idle();
    } else {
      EXPECT_EQ(warmups.load(), before + 1);
      EXPECT_EQ(last_pill_state(),
                "writing|Getting dictation ready… One-time download, then it just works.");
      ASSERT_TRUE(wait_until([&] { return test_clock().waiting() >= 1; }));
      EXPECT_EQ(test_clock().slept(), std::vector<std::chrono::milliseconds>{4s});  // the delayed hide
      test_clock().drain();
    }
  }
}

TEST_F(Session, UnreadableSettingsSkipTheReadinessCheck) {
  fs::remove(dir.path / "data" / "models" / "ggml-small-q5_1.bin");
  std::ofstream(dir.path / "data" / "settings.json") << R"({"settings":{"privacy_mode":"LOCAL"}})";
  script_microphone({tone(9000)});
  handle_dictation_key(shell, false);
  EXPECT_TRUE(recording());
  test_clock().advance(1s);
  handle_dictation_key(shell, true);
  wait_idle();
}

// Processing's outcomes: what reaches the engine, the pill and the clipboard.
TEST_F(Session, TooShortAndBlankRecordings) {
  struct Case {
    size_t samples;
    std::string transcript;
    bool transcribed;
  } cases[] = {{7999, "x", false}, {6400, "x", false}, {8000, "Hi", true}, {8000, " \n\t ", true}};
  for (const Case& c : cases) {
    transcribed.clear();
    transcript = c.transcript;
    size_t before = clipboard.history().size();
    dictate({tone(c.samples)});
    EXPECT_EQ(!transcribed.empty(), c.transcribed) << c.samples;
    bool nothing = !c.transcribed || c.transcript != "Hi";
    if (nothing) {
      EXPECT_EQ(last_pill_state(), "error|Didn't catch anything. Hold the keys while you speak.");
      ASSERT_TRUE(wait_until([&] { return test_clock().waiting() >= 1; }));  // the delayed hide
      EXPECT_EQ(test_clock().slept().back(), std::chrono::milliseconds(3s));
      EXPECT_EQ(clipboard.history().size(), before);
    } else {
      EXPECT_EQ(clipboard.history().back(), "Hi");
    }
    test_clock().drain();
  }
}

TEST_F(Session, TextWithSurroundingBlanksIsPastedAsItIs) {
  transcript = "  spaced out ";
  dictate({tone(8000)});
  EXPECT_EQ(clipboard.history(), std::vector<std::string>{"  spaced out "});
}

TEST_F(Session, SpeechToTextErrorShowsInThePill) {
  transcript_error = "Unknown speech provider";
  dictate({tone(8000)});
  EXPECT_EQ(last_pill_state(), "error|Unknown speech provider");
  ASSERT_TRUE(wait_until([&] { return test_clock().waiting() >= 1; }));  // the delayed hide
  EXPECT_EQ(test_clock().slept().back(), std::chrono::milliseconds(6s));
  EXPECT_TRUE(clipboard.history().empty());
}

TEST_F(Session, MicrophoneErrors) {
  audio::FakeAudioSystem::Script s;
  s.open_error = "Connection refused";
  audio.set_script(audio::CaptureDevice::kMicrophone, s);
  handle_dictation_key(shell, false);
  test_clock().advance(1s);
  handle_dictation_key(shell, true);
  wait_idle();
  EXPECT_EQ(last_pill_state(), "error|Couldn't use the microphone: Connection refused");
  EXPECT_TRUE(transcribed.empty());

  s = {};
  s.blocks.push_back(tone(9000));
  s.fail_when_empty = "Connection terminated";
  audio.set_script(audio::CaptureDevice::kMicrophone, s);
  handle_dictation_key(shell, false);
  test_clock().advance(1s);
  ASSERT_TRUE(wait_until([&] { return recorded_samples() == 9000; }));
  handle_dictation_key(shell, true);
  wait_idle();
  EXPECT_EQ(last_pill_state(), "error|Couldn't use the microphone: Connection terminated");
  EXPECT_TRUE(transcribed.empty());
}

// The paste: a failure keeps the dictated text on the clipboard and shows the error, never "done".
TEST_F(Session, FailedPasteKeepsTheTextAndShowsTheError) {
  clipboard.set_contents({{{clipboard::kTextTarget, "earlier"}}});
  keyboard.send_error = "XTest is not available";
  dictate({tone(8000)});
  EXPECT_EQ(last_pill_state(),
            "error|Couldn't paste: XTest is not available. The text is on the clipboard.");
  EXPECT_EQ(clipboard.text(), "Hello there.");
  auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide dictation"), 0);
}

TEST_F(Session, ClipboardThatCannotBeTakenShowsTheError) {
  clipboard.set_contents({{{clipboard::kTextTarget, "earlier"}}});
  clipboard.set_error = "the selection could not be taken";
  dictate({tone(8000)});
  EXPECT_EQ(last_pill_state(), "error|Couldn't use the clipboard: the selection could not be taken");
  EXPECT_TRUE(keyboard.sent().empty());
  EXPECT_EQ(clipboard.text(), "earlier");
}

TEST_F(Session, ClipboardContentsOfEveryKindSurvive) {
  clipboard::Snapshot picture{{{"image/png", std::string("\x89PNG\r\n\x1a\n\0\1", 10)}, {"TIMESTAMP", "42"}}};
  clipboard.set_contents(picture);
  dictate({tone(8000)});
  EXPECT_EQ(clipboard.history(), std::vector<std::string>{"Hello there."});
  EXPECT_EQ(clipboard.contents().targets, picture.targets);
}

TEST_F(Session, EmptyClipboardKeepsTheDictatedText) {
  dictate({tone(8000)});
  EXPECT_EQ(clipboard.text(), "Hello there.");
}

// A terminal gets the text on both selections; when PRIMARY can't be taken nothing is pasted and the
// CLIPBOARD, already set, gets what it held back (an empty one is emptied again). When the paste can't be
// sent, PRIMARY gets the user's selection back.
TEST_F(Session, AFailedPrimaryWriteGivesTheClipboardBack) {
  desktop::FakeWindowList windows;
  windows.focused = desktop::WindowInfo{1, 42, true, "~", "xterm", "XTerm"};
  clipboard::FakeClipboard primary;
  primary.set_contents({{{clipboard::kTextTarget, "selected"}}});
  primary.set_error = "the selection could not be taken";
  DictationEnv env = dictation_env();
  env.windows = &windows;
  env.primary = &primary;
  install_dictation_env(env);
  const clipboard::Snapshot picture{{{"image/png", std::string("\x89PNG", 4)}, {"TIMESTAMP", "42"}}};
  for (const clipboard::Snapshot& before : {picture, clipboard::Snapshot{}}) {
    SCOPED_TRACE(before.empty() ? "empty clipboard" : "a picture");
    clipboard.set_contents(before);
    dictate({tone(8000)});
    EXPECT_EQ(last_pill_state(), "error|Couldn't use the clipboard: the selection could not be taken");
    EXPECT_TRUE(keyboard.sent().empty());
    EXPECT_EQ(clipboard.contents().targets, before.targets);
    EXPECT_EQ(primary.text(), "selected");
  }
  // A paste that can't be sent leaves the text on the CLIPBOARD only: PRIMARY gets the selection back.
  primary.set_error.reset();
  keyboard.send_error = "XTest is not available";
  dictate({tone(8000)});
  EXPECT_EQ(last_pill_state(), "error|Couldn't paste: XTest is not available. The text is on the clipboard.");
  EXPECT_EQ(clipboard.text(), "Hello there.");
  EXPECT_EQ(primary.text(), "selected");
}

// Every terminal of the table, by its WM_CLASS instance or class name in any case, gets Shift+Insert;
// other windows get Ctrl+V.
TEST(TerminalWindows, KnownByEitherNameOfTheirClass) {
  struct Case {
    const char* instance;
    const char* klass;
  } terminals[] = {
      {"xterm", "XTerm"},
      {"uxterm", "UXTerm"},
      {"gnome-terminal-server", "Gnome-terminal"},
      {"konsole", "konsole"},
      {"xfce4-terminal", "Xfce4-terminal"},
      {"Alacritty", "Alacritty"},
      {"kitty", "kitty"},
      {"tilix", "Tilix"},
      {"terminator", "Terminator"},
      {"urxvt", "URxvt"},
      {"rxvt", "Rxvt"},
      {"st-256color", "st-256color"},
      {"st", "St"},
      {"mate-terminal", "Mate-terminal"},
      {"lxterminal", "Lxterminal"},
      {"qterminal", "qterminal"},
      {"terminology", "terminology"},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"},
      {"wezterm", "wezterm"},
      {"guake", "Guake"},
      {"tilda", "Tilda"},
      {"sakura", "Sakura"},
      {"yakuake", "yakuake"},
      {"cool-retro-term", "cool-retro-term"},
      {"ghostty", "com.mitchellh.ghostty"},
      {"com.mitchellh.ghostty", "com.mitchellh.ghostty"},
      {"kgx", "Kgx"},
      {"org.gnome.Console", "org.gnome.Console"},
      {"org.gnome.Ptyxis", "org.gnome.Ptyxis"},
      {"ptyxis", "Ptyxis"},
      {"com.raggesilver.BlackBox", "com.raggesilver.BlackBox"},
      {"deepin-terminal", "Deepin-terminal"},
  };
  for (const Case& c : terminals) {
    EXPECT_TRUE(is_terminal_window({.wm_instance = c.instance, .wm_class = c.klass})) << c.instance;
    EXPECT_TRUE(is_terminal_window({.wm_instance = c.instance, .wm_class = "Unknown"})) << "instance " << c.instance;
    EXPECT_TRUE(is_terminal_window({.wm_instance = "unknown", .wm_class = c.klass})) << "class " << c.klass;
  }
  const Case others[] = {{"Navigator", "firefox"}, {"foot", "foot"}, {"gedit", "Gedit"}, {"", ""},
                         {"xterm-like", "Terminal-ish"}};
  for (const Case& c : others)
    EXPECT_FALSE(is_terminal_window({.wm_instance = c.instance, .wm_class = c.klass})) << c.instance;
}

TEST_F(Session, PasteWaitsForModifiersAtMostOneAndAHalfSeconds) {
  keyboard.set_held(kCtrl, true);  // still held when the text is ready
  dictate({tone(8000)});
  auto slept = test_clock().slept();
  EXPECT_EQ(std::count(slept.begin(), slept.end(), 20ms), 75);  // 1.5 s in 20 ms polls
  EXPECT_EQ(std::count(slept.begin(), slept.end(), 400ms), 1);
  EXPECT_TRUE(same_strokes(keyboard.sent(), kCtrlV));
}

TEST_F(Session, DictatedTextNeverReachesTheLog) {
  transcript = "my secret words";
  ::testing::internal::CaptureStderr();
  dictate({tone(8000)});
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(log.find("dictation: listening\n"), std::string::npos) << log;
  EXPECT_NE(log.find("dictation: released after 2.0s, writing\n"), std::string::npos) << log;
  EXPECT_NE(log.find("dictation: done: pasted 15 characters\n"), std::string::npos) << log;
}

// A release that arrives while the press is still setting the session up (capture, ducking) is decided by
// how long the keys were held: a tap turns the session hands-free, a longer hold ends it.
class SlowSetUp final : public audio::AudioSystem {
 public:
  explicit SlowSetUp(audio::FakeAudioSystem& inner) : inner_(inner) {}
  Result<std::unique_ptr<audio::CaptureStream>> open_capture(audio::CaptureDevice d, audio::CaptureOptions o) override {
    return inner_.open_capture(d, o);
  }
  Result<std::vector<audio::MicrophoneClient>> microphone_clients() override { return inner_.microphone_clients(); }
  Result<std::vector<audio::PlaybackStream>> playback_streams() override {
    std::unique_lock<std::mutex> l(mu_);
    if (hold_) {
      ++entered_;
      cv_.notify_all();
      cv_.wait(l, [&] { return !hold_; });
    }
    return inner_.playback_streams();
  }
  Result<void> set_playback_volumes(uint32_t index, const std::vector<uint32_t>& v) override {
    return inner_.set_playback_volumes(index, v);
  }
  void hold(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    hold_ = on;
    cv_.notify_all();
  }
  bool entered() {
    std::lock_guard<std::mutex> l(mu_);
    return entered_ > 0;
  }
  void reset() {
    std::lock_guard<std::mutex> l(mu_);
    entered_ = 0;
  }

 private:
  audio::FakeAudioSystem& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  int entered_ = 0;
};

class PendingRelease : public Session {
 protected:
  audio::AudioSystem* audio_system() override { return &slow; }
  SlowSetUp slow{audio};
};

TEST_F(PendingRelease, ReleaseDuringSetUpTable) {
  struct Case {
    std::chrono::milliseconds held;
    bool hands_free;
  } cases[] = {{0ms, true}, {349ms, true}, {350ms, false}, {2s, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held.count());
    audio.set_playback({{7, 4242, "music", {65536, 65536}}});
    script_microphone({tone(8000)});
    size_t events_before = pill_states().size();
    slow.hold(true);
    std::thread press([&] { handle_dictation_key(shell, false); });
    ASSERT_TRUE(wait_until([&] { return slow.entered(); }));
    test_clock().advance(c.held);
    handle_dictation_key(shell, true);   // remembered
    handle_dictation_key(shell, false);  // a second press meanwhile starts nothing
    slow.hold(false);
    press.join();
    auto states = pill_states();
    states.erase(states.begin(), states.begin() + static_cast<std::ptrdiff_t>(events_before));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "listening|Listening… release to write");
    if (c.hands_free) {
      EXPECT_TRUE(hands_free());
      EXPECT_EQ(states.back(), "hands_free|Hands-free: press the shortcut again to finish");
      EXPECT_EQ(audio.playback()[0].volumes, audio::scaled_volumes({65536, 65536}, 0.2));  // still recording
      ASSERT_TRUE(wait_until([&] { return test_clock().waiting() >= 1; }));  // its 300 s timer
      handle_dictation_key(shell, false);  // the next press ends it
    }
    wait_idle();
    EXPECT_EQ(audio.playback()[0].volumes, (std::vector<uint32_t>{65536, 65536}));
    EXPECT_FALSE(fs::exists(dir.path / "data" / kDuckedRecordName));
    test_clock().drain();  // the finished session's hands-free timer
    slow.reset();
  }
}

// Key events reach the session in the order they happened: a press and its release typed back to back
// through the keyboard listener, with the session's set-up slowed, end as the release rule says (at once:
// hands-free), every time; the next press ends the dictation.
class SlowStart final : public audio::AudioSystem {
 public:
  explicit SlowStart(audio::FakeAudioSystem& inner) : inner_(inner) {}
  Result<std::unique_ptr<audio::CaptureStream>> open_capture(audio::CaptureDevice d, audio::CaptureOptions o) override {
    return inner_.open_capture(d, o);
  }
  Result<std::vector<audio::MicrophoneClient>> microphone_clients() override { return inner_.microphone_clients(); }
  Result<std::vector<audio::PlaybackStream>> playback_streams() override {
    std::this_thread::sleep_for(100us);
    test_clock().advance(1ms);  // every session gets an instant of its own
    return inner_.playback_streams();
  }
  Result<void> set_playback_volumes(uint32_t index, const std::vector<uint32_t>& v) override {
    return inner_.set_playback_volumes(index, v);
  }

 private:
  audio::FakeAudioSystem& inner_;
};

class OrderedKeys : public Session {
 protected:
  audio::AudioSystem* audio_system() override { return &slow; }
  SlowStart slow{audio};
};

// Polls more finely than wait_until: a thousand rounds must stay within a few seconds.
bool soon(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done())
    if (std::chrono::steady_clock::now() > deadline) return false;
    else std::this_thread::yield();
  return true;
}

TEST_F(OrderedKeys, AQuickTapThroughTheListenerIsNeverLost) {
  constexpr uint32_t kF9 = 0x78;
  std::atomic<int> handled{0};
  auto listener = std::make_shared<KeyboardListener>();
  listener->set_shortcut_handler([&handled](shell::Shell& s, bool released) {
    handle_dictation_key(s, released);
    handled.fetch_add(1);
  });
  ASSERT_TRUE(listener->register_shortcut(shell, "F9").ok());
  for (int i = 0; i < 1000; ++i) {
    audio::FakeAudioSystem::Script gone;
    gone.fail_when_empty = "Connection terminated";  // a capture that ends at once keeps the rounds short
    audio.set_script(audio::CaptureDevice::kMicrophone, std::move(gone));
    keyboard.feed({kF9, true});
    keyboard.feed({kF9, false});
    ASSERT_TRUE(soon([&] { return handled.load() >= 4 * i + 2; }));
    if (!hands_free())
      FAIL() << "round " << i << ": the tap's release was lost, " << (recording() ? "still listening" : "no session");
    keyboard.feed({kF9, true});  // the next press ends it
    keyboard.feed({kF9, false});
    ASSERT_TRUE(soon([&] { return handled.load() >= 4 * i + 4 && idle(); })) << "round " << i;
    if (i % 100 == 99) test_clock().drain();  // the ended sessions' hands-free timers and pill hides
  }
}

// Ducking: other programs go to 20 % while the dictation records and get each channel back exactly.
TEST_F(Session, OtherProgramsAreLoweredWhileRecording) {
  audio.set_playback({{3, 100, "music", {65536, 40000}}, {4, 101, "muted", {0, 0}}, {5, std::nullopt, "x", {30000}}});
  script_microphone({tone(8000)});
  handle_dictation_key(shell, false);
  auto during = audio.playback();
  EXPECT_EQ(during[0].volumes, audio::scaled_volumes({65536, 40000}, 0.2));
  EXPECT_EQ(during[1].volumes, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(during[2].volumes, audio::scaled_volumes({30000}, 0.2));
  fs::path record = dir.path / "data" / kDuckedRecordName;
  ASSERT_TRUE(fs::exists(record));
  auto kept = parse_ducked_record(parlavine::testing::read_file(record));
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept.value().origin.same_as(current_origin(audio)));
  ASSERT_EQ(kept.value().entries.size(), 2u);
  EXPECT_EQ(kept.value().entries[0].volumes, (std::vector<uint32_t>{65536, 40000}));
  EXPECT_EQ(kept.value().entries[1].process_id, std::nullopt);
  test_clock().advance(1s);
  handle_dictation_key(shell, true);
  wait_idle();
  auto after = audio.playback();
  EXPECT_EQ(after[0].volumes, (std::vector<uint32_t>{65536, 40000}));
  EXPECT_EQ(after[1].volumes, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(after[2].volumes, (std::vector<uint32_t>{30000}));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(Session, AudioServerFailuresOnlyLimitTheDucking) {
  audio.set_playback({{3, 100, "music", {65536}}});
  audio.set_playback_error("Connection refused");
  script_microphone({tone(8000)});
  handle_dictation_key(shell, false);
  EXPECT_TRUE(recording());
  EXPECT_FALSE(fs::exists(dir.path / "data" / kDuckedRecordName));
  ASSERT_TRUE(wait_until([&] { return recorded_samples() == 8000; }));
  audio.set_playback_error(std::nullopt);
  test_clock().advance(1s);
  handle_dictation_key(shell, true);
  wait_idle();
  EXPECT_EQ(clipboard.history().size(), 1u);
}

// A start after a crash gives back what the record lists, for the same stream and process only.
TEST_F(Session, StartRestoresTheVolumesACrashLeftLowered) {
  audio.set_playback({{3, 100, "a", audio::scaled_volumes({65536, 50000}, 0.2)},
                      {4, 999, "reused index", {1000}},
                      {6, 102, "not lowered", {7000}}});
  std::vector<DuckedVolume> record = {{3, 100, {65536, 50000}}, {4, 101, {65536}}, {5, 103, {65536}}};
  std::ofstream(dir.path / "data" / kDuckedRecordName) << ducked_record_json({current_origin(audio), record});
  restore_ducked_volumes_at_start(shell);
  auto now = audio.playback();
  EXPECT_EQ(now[0].volumes, (std::vector<uint32_t>{65536, 50000}));
  EXPECT_EQ(now[1].volumes, (std::vector<uint32_t>{1000}));
  EXPECT_EQ(now[2].volumes, (std::vector<uint32_t>{7000}));
  EXPECT_FALSE(fs::exists(dir.path / "data" / kDuckedRecordName));

  std::ofstream(dir.path / "data" / kDuckedRecordName) << "{\"streams\":[{\"stream_index\":\"x\"}]}";
  restore_ducked_volumes_at_start(shell);  // unreadable: removed, nothing changed
  EXPECT_FALSE(fs::exists(dir.path / "data" / kDuckedRecordName));
  restore_ducked_volumes_at_start(shell);  // no record: nothing to do
}

// A record from another boot, another run of the audio server, or one that doesn't say (an earlier
// version's): its stream indexes and process ids may be other programs' now, so only the server's
// remembered volumes come back, by their keys.
TEST_F(Session, ARecordFromAnotherBootOrServerGivesBackOnlyTheRememberedVolumes) {
  const DuckedOrigin here = current_origin(audio);
  const audio::RememberedVolume earlier{"k:a", "mono", {50000}, "", false};
  DuckedVolume lowered{3, 100, {65536}, "k:a", earlier};
  DuckedVolume unremembered{5, 101, {65536}, "k:b", std::nullopt};
  for (const DuckedOrigin& origin : {DuckedOrigin{"another boot", here.audio_server},
                                     DuckedOrigin{here.boot_id, "host/user/another"}, DuckedOrigin{}}) {
    SCOPED_TRACE(origin.boot_id + " " + origin.audio_server);
    const std::vector<uint32_t> low = audio::scaled_volumes({65536}, 0.2);
    audio.set_playback({{3, 100, "unrelated", low, "k:c"}, {5, 101, "unrelated", low}});
    audio.set_remembered(std::vector<audio::RememberedVolume>{{"k:a", "mono", low}, {"k:b", "mono", low}});
    std::ofstream(dir.path / "data" / kDuckedRecordName) << ducked_record_json({origin, {lowered, unremembered}});
    restore_ducked_volumes_at_start(shell);
    EXPECT_EQ(audio.playback()[0].volumes, low);
    EXPECT_EQ(audio.playback()[1].volumes, low);
    auto remembered = audio.remembered();
    ASSERT_EQ(remembered->size(), 1u);
    EXPECT_EQ((*remembered)[0].key, "k:a");
    EXPECT_EQ((*remembered)[0].volumes, earlier.volumes);
    EXPECT_FALSE(fs::exists(dir.path / "data" / kDuckedRecordName));
  }
}

// The pill: a delayed hide only hides what it was scheduled for, and never a busy dictation.
TEST_F(Session, DelayedHideAndLaterStates) {
  set_pill_state(shell, "error", "first");
  hide_pill_later(shell, 3);
  set_pill_state(shell, "done", "Learned: Lisbon");  // a later state
  ASSERT_TRUE(wait_until([&] { return test_clock().waiting() >= 1; }));
  test_clock().drain();
  std::this_thread::sleep_for(50ms);  // the timer's last step
  auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide dictation"), 0);

  set_pill_state(shell, "error", "second");
  hide_pill_later(shell, 3);
  ASSERT_TRUE(wait_until([&] { return test_clock().waiting() >= 1; }));
  test_clock().drain();
  EXPECT_TRUE(wait_until([&] { return shell.calls().back() == "hide dictation"; }));

  set_pill_state(shell, "error", "third");
  hide_pill_later(shell, 3);
  ASSERT_TRUE(wait_until([&] { return test_clock().waiting() >= 1; }));
  dictation_writing().store(true);  // busy when the delay ends
  test_clock().drain();
  std::this_thread::sleep_for(50ms);
  dictation_writing().store(false);
  calls = shell.calls();
  EXPECT_EQ(calls.back(), "show dictation");
}

TEST_F(Session, HiddenWithoutWindowSendsNothing) {
  shell::FakeShell bare(dir.path);
  set_pill_state(bare, "hidden", "");
  EXPECT_TRUE(bare.events().empty());
  EXPECT_TRUE(bare.calls().empty());
  set_pill_state(bare, "listening", kListeningDetail);  // sent even without a window
  ASSERT_EQ(bare.events().size(), 1u);
  EXPECT_EQ(bare.events()[0].text, R"({"state":"listening","detail":"Listening… release to write"})");
  EXPECT_TRUE(bare.calls().empty());
}

}  // namespace
}  // namespace parlavine::dictation
