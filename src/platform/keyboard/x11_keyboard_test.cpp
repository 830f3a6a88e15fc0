// The X11 keyboard hook on the test display of scripts/test-env.sh, with a GTK entry in another process as
// the focused application and xdotool as the outside typist.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/testing/temp_files.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/testing/key_target.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

extern char** environ;

namespace parlavine::keyboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::KeyTarget;
using testing::xdotool;

constexpr uint32_t kCtrl = 162, kShift = 160, kSpace = 32, kV = 86;

struct Seen {
  uint32_t vk;
  bool down;
  bool injected;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << s.vk << (s.down ? " down" : " up") << (s.injected ? " injected" : "");
}

// Records every event and swallows the keys of `swallow`.
class Recorder {
 public:
  KeyHandler handler() {
    return [this](const KeyEvent& e) {
      std::lock_guard<std::mutex> l(mu_);
      seen_.push_back({e.vk, e.down, e.injected});
      return swallow_.count(e.vk) ? KeyAction::kSwallow : KeyAction::kPass;
    };
  }
  void swallow(std::set<uint32_t> vks) {
    std::lock_guard<std::mutex> l(mu_);
    swallow_ = std::move(vks);
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    seen_.clear();
  }
  // Waits until `n` events were seen, and a moment longer for any surplus.
  std::vector<Seen> wait(size_t n) {
    for (int i = 0; i < 250 && seen().size() < n; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    return seen();
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::set<uint32_t> swallow_;
};

class X11Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display: run under scripts/test-env.sh run -- ...";
    target_ = std::make_unique<KeyTarget>(dir_.path);
    ASSERT_TRUE(target_->ok()) << "the target application did not get the focus";
    hook_ = make_x11_keyboard_hook();
    auto started = hook_->start(recorder_.handler());
    ASSERT_TRUE(started.ok()) << started.error().text;
  }
  void TearDown() override {
    hook_.reset();
    target_.reset();
  }
  // The grabs are in place once the listener has answered a later request.
  void swallowable(std::vector<uint32_t> vks) {
    hook_->set_swallowable_keys(std::move(vks));
    ASSERT_TRUE(hook_->set_capture_all(false).ok());
  }
  std::vector<std::string> target_keys_after(const std::string& last) {
    EXPECT_TRUE(target_->wait_for(last)) << "the target never got " << last;
    return target_->keys();
  }

  parlavine::testing::TempDir dir_{"x11-keyboard"};
  Recorder recorder_;
  std::unique_ptr<KeyTarget> target_;
  std::unique_ptr<KeyboardHook> hook_;
};

TEST_F(X11Keyboard, SwallowedShortcutKeyNeverReachesTheTargetButItsModifiersDo) {
  recorder_.swallow({kSpace});
  swallowable({kSpace});
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "shift", "space"}));
  ASSERT_TRUE(xdotool({"keyup", "space", "shift", "ctrl"}));
  EXPECT_EQ(target_keys_after("release Control_L"),
            (std::vector<std::string>{"press Control_L", "press Shift_L", "release Shift_L", "release Control_L"}));
  EXPECT_EQ(recorder_.wait(6), (std::vector<Seen>{{kCtrl, true, false}, {kShift, true, false}, {kSpace, true, false},
                                                 {kSpace, false, false}, {kShift, false, false}, {kCtrl, false, false}}));
}

TEST_F(X11Keyboard, ModifiersReleasedBeforeTheSwallowedKeyStillReachTheTarget) {
  recorder_.swallow({kSpace});
  swallowable({kSpace});
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "shift", "space"}));
  ASSERT_TRUE(xdotool({"keyup", "ctrl"}));
  ASSERT_TRUE(xdotool({"keyup", "space"}));
  ASSERT_TRUE(xdotool({"keyup", "shift"}));
  auto keys = target_keys_after("release Shift_L");
  for (const char* k : {"press Control_L", "release Control_L", "press Shift_L", "release Shift_L"})
    EXPECT_EQ(std::count(keys.begin(), keys.end(), k), 1) << k;
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "press space"), 0);
  EXPECT_EQ(recorder_.wait(6), (std::vector<Seen>{{kCtrl, true, false}, {kShift, true, false}, {kSpace, true, false},
                                                 {kCtrl, false, false}, {kSpace, false, false}, {kShift, false, false}}));
}

TEST_F(X11Keyboard, PassedKeyReachesTheTargetOnce) {
  swallowable({kSpace});
  ASSERT_TRUE(xdotool({"key", "space", "a"}));
  EXPECT_EQ(target_keys_after("release a"),
            (std::vector<std::string>{"press space", "release space", "press a", "release a"}));
  EXPECT_EQ(target_->text(), " a");
  EXPECT_EQ(recorder_.wait(4), (std::vector<Seen>{{kSpace, true, false}, {kSpace, false, false}, {65, true, false},
                                                 {65, false, false}}));
}

TEST_F(X11Keyboard, CaptureAllSwallowsEveryKeyUntilItEnds) {
  recorder_.swallow({kCtrl, kShift, kSpace, 65, 66, 67});
  ASSERT_TRUE(hook_->set_capture_all(true).ok());
  ASSERT_TRUE(xdotool({"key", "a", "ctrl+b"}));
  // xdotool lets go of the modifier first.
  EXPECT_EQ(recorder_.wait(6), (std::vector<Seen>{{65, true, false}, {65, false, false}, {kCtrl, true, false},
                                                 {66, true, false}, {kCtrl, false, false}, {66, false, false}}));
  ASSERT_TRUE(hook_->set_capture_all(false).ok());
  ASSERT_TRUE(xdotool({"key", "c"}));
  EXPECT_EQ(target_keys_after("release c"), (std::vector<std::string>{"press c", "release c"}));
  EXPECT_EQ(target_->text(), "c");
}

TEST_F(X11Keyboard, OwnKeysComeBackInjectedAndPasteWhileXdotoolsAreTheUsers) {
  fs::path clip = dir_.path / "clip.txt";
  std::ofstream(clip) << "pasted words";
  // xclip stays behind to serve the selection: it must not hold the test's output open.
  ASSERT_EQ(std::system(("xclip -selection clipboard -i " + clip.string() + " >/dev/null 2>&1").c_str()), 0);
  // Ctrl+V as the shortcut: its V is grabbed, and our own paste must still get through.
  swallowable({kV});
  const std::vector<KeyStroke> paste{{kCtrl, true}, {kV, true}, {kV, false}, {kCtrl, false}};
  auto sent = hook_->send_keys(paste);
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  EXPECT_EQ(recorder_.wait(4), (std::vector<Seen>{{kCtrl, true, true}, {kV, true, true}, {kV, false, true},
                                                 {kCtrl, false, true}}));
  EXPECT_TRUE(target_->wait_for("release Control_L"));
  EXPECT_EQ(target_->text(), "pasted words");

  recorder_.clear();
  ASSERT_TRUE(xdotool({"key", "ctrl+v"}));
  EXPECT_EQ(recorder_.wait(4), (std::vector<Seen>{{kCtrl, true, false}, {kV, true, false}, {kCtrl, false, false},
                                                 {kV, false, false}}));
}

TEST_F(X11Keyboard, KeyStateAndSendingErrors) {
  ASSERT_TRUE(xdotool({"keydown", "ctrl"}));
  EXPECT_TRUE(hook_->is_key_down(kCtrl));
  EXPECT_TRUE(hook_->is_key_down(17));  // generic Ctrl: either side
  EXPECT_FALSE(hook_->is_key_down(163));
  ASSERT_TRUE(xdotool({"keyup", "ctrl"}));
  EXPECT_FALSE(hook_->is_key_down(kCtrl));

  auto missing = hook_->send_keys({{255, true}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "Keys can't be sent: no key for VK255 on this keyboard");
  // The unassigned code 0xE8 is a key without symbols: it reaches the listener and nothing else.
  recorder_.clear();
  ASSERT_TRUE(hook_->send_keys({{0xE8, true}, {0xE8, false}}).ok());
  EXPECT_EQ(recorder_.wait(2), (std::vector<Seen>{{0xE8, true, true}, {0xE8, false, true}}));
}

TEST_F(X11Keyboard, MappingChangeRegrabs) {
  // A keysym the keyboard lacks gets a spare keycode after the grabs were made.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  KeySym sym = NoSymbol;
  for (KeySym s = XK_F13; s <= XK_F24 && sym == NoSymbol; ++s)
    if (XKeysymToKeycode(d, s) == 0) sym = s;
  ASSERT_NE(sym, NoSymbol);
  uint32_t vk = vk_for_keysym(sym);
  recorder_.swallow({vk});
  swallowable({vk});
  int min_kc = 0, max_kc = 0, per = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
  int spare = 0;
  for (int kc = max_kc; kc >= min_kc && !spare; --kc) {
    bool blank = true;
    for (int i = 0; i < per; ++i) blank = blank && map[(kc - min_kc) * per + i] == NoSymbol;
    if (blank) spare = kc;
  }
  XFree(map);
  ASSERT_NE(spare, 0);
  KeySym bound[2] = {sym, sym};
  XChangeKeyboardMapping(d, spare, 2, bound, 1);
  XSync(d, False);
  std::this_thread::sleep_for(300ms);  // the listener re-reads the map and grabs again
  ASSERT_TRUE(hook_->set_capture_all(false).ok());
  ASSERT_TRUE(xdotool({"key", XKeysymToString(sym), "a"}));
  EXPECT_EQ(target_keys_after("release a"), (std::vector<std::string>{"press a", "release a"}));
  EXPECT_EQ(recorder_.wait(4), (std::vector<Seen>{{vk, true, false}, {vk, false, false}, {65, true, false},
                                                 {65, false, false}}));
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(d, spare, 2, none, 1);
  XCloseDisplay(d);
}

// Sets the session's variables (nullptr: unset) and gives the old values back when it goes.
class SessionVariables {
 public:
  SessionVariables(const char* display, const char* wayland_display, const char* session_type) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    const char* values[] = {display, wayland_display, session_type};
    for (size_t i = 0; i < std::size(kNames); ++i) put(kNames[i], values[i]);
  }
  ~SessionVariables() {
    for (size_t i = 0; i < std::size(kNames); ++i) put(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void put(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
  std::vector<std::optional<std::string>> saved_;
};

// A Wayland session is known by WAYLAND_DISPLAY or XDG_SESSION_TYPE, also when DISPLAY names XWayland
// (which shows only X clients' keys): the hook then refuses to start. Other sessions use the X display.
TEST(X11KeyboardUnavailable, WaylandSessions) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ASSERT_FALSE(display.empty());
  const std::string wayland = "Global shortcuts need an X11 session; this desktop runs Wayland.";
  struct Case {
    const char* display;
    const char* wayland_display;
    const char* session_type;
    std::optional<std::string> error;
  } cases[] = {
      {nullptr, "wayland-0", nullptr, wayland},
      {display.c_str(), "wayland-0", nullptr, wayland},
      {display.c_str(), nullptr, "wayland", wayland},
      {display.c_str(), "wayland-0", "wayland", wayland},
      {display.c_str(), "", "x11", std::nullopt},
      {display.c_str(), nullptr, "tty", std::nullopt},  // startx from a console
      {display.c_str(), nullptr, nullptr, std::nullopt},
      {nullptr, nullptr, nullptr, "Couldn't open the X display: DISPLAY is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display ? c.display : "-") + " " + (c.wayland_display ? c.wayland_display : "-") +
                 " " + (c.session_type ? c.session_type : "-"));
    SessionVariables session(c.display, c.wayland_display, c.session_type);
    auto hook = make_x11_keyboard_hook();
    auto started = hook->start([](const KeyEvent&) { return KeyAction::kPass; });
    EXPECT_EQ(started.ok(), !c.error);
    if (c.error && !started.ok()) EXPECT_EQ(started.error().text, *c.error);
    if (c.error) {
      EXPECT_FALSE(hook->send_keys({{kCtrl, true}, {kCtrl, false}}).ok());
      EXPECT_FALSE(hook->is_key_down(kCtrl));
      EXPECT_FALSE(hook->set_capture_all(true).ok());
      hook->set_swallowable_keys({kSpace});
    }
  }
}

// Without XTest: clear texts, no crash.
TEST(X11KeyboardUnavailable, NoXTest) {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";

  // A display without XTest: listening works, sending says why it can't.
  fs::path fd_file = fs::temp_directory_path() / ("xvfb-no-xtest-" + std::to_string(getpid()));
  pid_t server = 0;
  {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 3, fd_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-extension"), const_cast<char*>("XTEST"), const_cast<char*>("-nolisten"),
                    const_cast<char*>("tcp"), nullptr};
    int rc = posix_spawnp(&server, "Xvfb", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(rc, 0);
  }
  std::string number;
  for (int i = 0; i < 250 && number.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(fd_file);
    std::getline(in, number);
  }
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  setenv("DISPLAY", (":" + number).c_str(), 1);
  {
    auto hook = make_x11_keyboard_hook();
    auto ok = hook->start([](const KeyEvent&) { return KeyAction::kPass; });
    EXPECT_TRUE(ok.ok()) << ok.error().text;
    auto sent = hook->send_keys({{kCtrl, true}, {kCtrl, false}});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().text, "Keys can't be sent: the X server has no XTEST extension");
  }
  setenv("DISPLAY", display.c_str(), 1);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove(fd_file);
}

}  // namespace
}  // namespace parlavine::keyboard
