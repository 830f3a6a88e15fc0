// Test support for the audio-server tests: child processes, and a stand-in meeting app (a copy of pacat
// named like the Linux Teams client) that records from the virtual microphone until it is ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/desktop/desktop.h"
#include "recording/detection.h"
#include "recording/env.h"

extern char** environ;

namespace parlavine::recording::testing {

// Starts `args` (searched on PATH) with its standard output on /dev/null; -1 when it can't start.
inline pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Runs `args` to its end: its exit code, -1 when it didn't start or didn't exit normally.
inline int run(const std::vector<std::string>& args) {
  pid_t pid = spawn(args);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void end_process(pid_t pid, int sig = SIGTERM) {
  if (pid <= 0) return;
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
}

class StandInTeams {
 public:
  // The copy goes into `dir`.
  explicit StandInTeams(const std::filesystem::path& dir) {
    std::filesystem::path exe = dir / "teams-for-linux";
    std::filesystem::copy_file("/usr/bin/pacat", exe, std::filesystem::copy_options::overwrite_existing);
    pid_ = spawn({exe.string(), "--record", "--raw", "-d", "vmic"});
  }
  ~StandInTeams() { stop(); }
  StandInTeams(const StandInTeams&) = delete;
  StandInTeams& operator=(const StandInTeams&) = delete;

  pid_t pid() const { return pid_; }
  void stop() {
    end_process(pid_);
    pid_ = -1;
  }
  // True once the audio server shows it recording from the microphone (waits up to 5 s).
  bool on_microphone(audio::AudioSystem* audio) const {
    desktop::FakeWindowList windows;
    RecordingEnv env;
    env.audio = audio;
    env.windows = &windows;
    for (int i = 0; pid_ > 0 && i < 100; ++i) {
      auto on = app_uses_microphone(env, "Teams");
      if (on.ok() && *on) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace parlavine::recording::testing
