// A child process as a text contract: argv as a vector (no shell), stdin on /dev/null, stdout and stderr
// drained together so a chatty child cannot block on a full pipe, and a deadline after which the child is
// killed. Any thread; no shared state.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace parlavine::transcription {

struct ChildOutcome {
  bool timed_out = false;
  std::optional<int> exit_code;  // set when the child exited
  std::optional<int> signal;     // set when a signal ended it
  std::string stdout_text;
  std::string stderr_text;
};

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;                    // after the program path
  std::vector<std::pair<std::string, std::string>> env_overrides;  // on top of the current environment
  std::chrono::milliseconds timeout{0};             // 0: none
};

// Starts the child and waits for it; fails only when it cannot be started (the system's text).
Result<ChildOutcome> run_child(const ChildSpec& spec);

// A child that keeps running and speaks a line protocol: its standard input and output are one socket, its
// standard error a pipe drained while the owner waits for a line. The child's ends never leak into other
// children. The owner's thread only; dropping it kills and reaps the child.
class LiveChild {
 public:
  enum class Wait { Line, Closed, TimedOut };

  // Fails only when the child cannot be started (the system's text). `spec.timeout` is not used.
  static Result<LiveChild> start(const ChildSpec& spec);
  LiveChild(LiveChild&& other) noexcept;
  LiveChild& operator=(LiveChild&& other) noexcept;
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;
  ~LiveChild();

  // Sends `line` and a line feed; false when the child no longer reads (never raises SIGPIPE).
  bool send_line(std::string_view line);
  // Waits until `deadline` for the next line of output (line feed dropped), collecting standard error meanwhile.
  Wait read_line(std::string& line, std::chrono::steady_clock::time_point deadline);
  // Standard error collected since the last call.
  std::string take_stderr();
  // True once the child has ended (reaped without waiting).
  bool ended();
  // Closes the child's input and waits until `deadline` for it to end, killing it then (`timed_out`
  // stays false: the caller knows why it stopped). Answers how it ended and the rest of its standard error.
  ChildOutcome finish(std::chrono::steady_clock::time_point deadline);
  // Kills the child and answers how it ended.
  ChildOutcome kill();
  int pid() const { return pid_; }

 private:
  LiveChild() = default;
  void drain_stderr(int wait_ms);
  void reset();

  int pid_ = -1;
  int io_ = -1;
  int err_ = -1;
  std::string buffered_;  // output after the last line handed out
  std::string stderr_;
  std::optional<int> status_;  // the wait status once reaped
};

}  // namespace parlavine::transcription
