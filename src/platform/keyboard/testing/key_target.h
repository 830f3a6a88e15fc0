// Test support for tests on the test display (scripts/test-env.sh): the application that keys and pastes
// land in, a GTK text entry in another process (key_target.py), and xdotool as the outside typist.
//
//   KeyTarget target(dir);                      // starts it, waits until it has the focus
//   ASSERT_TRUE(target.ok());
//   xdotool({"keydown", "ctrl", "shift", "space"});
//   target.wait_for("release Control_L");       // every event it got, in order: target.keys()
//   EXPECT_EQ(target.text(), "pasted words");
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlavine::keyboard::testing {

// Runs xdotool with `args`; true when it exits 0.
bool xdotool(const std::vector<std::string>& args);

class KeyTarget {
 public:
  // Starts the target with its log in `dir` and waits (10 s at most) until it is shown and focused.
  explicit KeyTarget(const std::filesystem::path& dir, const std::string& title = "key target");
  ~KeyTarget();
  KeyTarget(const KeyTarget&) = delete;
  KeyTarget& operator=(const KeyTarget&) = delete;

  bool ok() const { return ok_; }
  // Every line of its log so far (see key_target.py).
  std::vector<std::string> lines() const;
  // The key lines only: "press Control_L", "release space", ... (without the keycode).
  std::vector<std::string> keys() const;
  // Waits until a log line equals `line` (key lines compare without their keycode).
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The entry's text, or none when the target did not answer.
  std::optional<std::string> text();
  void clear();
  // Forgets the log so far (keys() and lines() start again).
  void reset_log();
  // Presents the window again (after another window took the focus).
  void focus();
  // Takes the focus off the entry and gives it back, inside the window: a new focus change for
  // accessibility listeners, with no window manager involved.
  void refocus();

 private:
  void command(const std::string& line);

  std::filesystem::path log_;
  size_t skip_ = 0;
  pid_t pid_ = -1;
  int input_ = -1;
  bool ok_ = false;
};

}  // namespace parlavine::keyboard::testing
