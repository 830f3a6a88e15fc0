// A PulseAudio server of one test's own: the devices of scripts/pulse-test.pa plus module-stream-restore,
// which remembers the volumes other clients set on a program's streams, with its state in a fresh folder
// (short, for the socket's path) that goes with it. While it runs, PULSE_SERVER of this process (and so of
// the children it starts) names it. Test code only.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"

extern char** environ;

namespace parlavine::audio::testing {

class PulseServerWithRestore {
 public:
  PulseServerWithRestore() {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "pv-pulse-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    const fs::path& dir = dir_;
    fs::create_directories(dir / "state");
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    const fs::path config = dir / "server.pa";
    std::ofstream(config) << ".include " PARLAVINE_SOURCE_DIR "/scripts/pulse-test.pa\n"
                          << "load-module module-stream-restore\n";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      // No session bus or display: the bus name of the shared test server is taken, and one is enough.
      bool ours = false;
      for (const char* name : {"PULSE_STATE_PATH=", "PULSE_RUNTIME_PATH=", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="})
        ours = ours || v.rfind(name, 0) == 0;
      if (!ours) env.emplace_back(v);
    }
    env.push_back("PULSE_STATE_PATH=" + (dir / "state").string());
    env.push_back("PULSE_RUNTIME_PATH=" + (dir / "run").string());
    std::vector<std::string> args{"pulseaudio", "-n", "-F", config.string(), "--daemonize=no",
                                  "--exit-idle-time=-1", "--disallow-exit", "--realtime=no",
                                  "--high-priority=no", "--log-target=file:" + (dir / "pulse.log").string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "run" / "native").string()).c_str(), 1);
    auto probe = make_pulse_audio_system("pulse server probe");
    for (int i = 0; i < 200 && pid_ > 0 && !ready_; ++i) {
      ready_ = probe->playback_streams().ok();
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PulseServerWithRestore() {
    if (saved_) ::setenv("PULSE_SERVER", saved_->c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  PulseServerWithRestore(const PulseServerWithRestore&) = delete;
  PulseServerWithRestore& operator=(const PulseServerWithRestore&) = delete;

  // Whether the server answers.
  bool ready() const { return ready_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::optional<std::string> saved_;
};

}  // namespace parlavine::audio::testing
