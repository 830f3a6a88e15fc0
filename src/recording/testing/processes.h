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

#include "base/testing/processes.h"
#include "platform/audio/audio.h"
#include "platform/desktop/desktop.h"
#include "recording/detection.h"
#include "recording/env.h"

extern char** environ;

namespace parlavine::recording::testing {

using parlavine::testing::end_process;
using parlavine::testing::run;
using parlavine::testing::spawn;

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
