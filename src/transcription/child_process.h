// A child process as a text contract: argv as a vector (no shell), stdin on /dev/null, stdout and stderr
// drained together so a chatty child cannot block on a full pipe, and a deadline after which the child is
// killed. Any thread; no shared state.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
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

}  // namespace parlavine::transcription
