// A PulseAudio server of one test's own: the devices of scripts/pulse-test.pa, plus (by default)
// module-stream-restore, which remembers the volumes other clients set on a program's streams, with its
// state in a fresh folder (short, for the socket's path) that goes with it. While it runs, PULSE_SERVER of
// this process (and so of the children it starts) names it. kill() ends it the hard way and start() runs it
// again on the same socket with the same configuration and state, as a crashed and restarted server.
// Test code only.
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

struct PulseServerOptions {
  bool stream_restore = true;  // load module-stream-restore
};

class PulseServer {
 public:
  explicit PulseServer(PulseServerOptions options = {}) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "pv-pulse-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    std::ofstream config(dir_ / "server.pa");
    config << ".include " PARLAVINE_SOURCE_DIR "/scripts/pulse-test.pa\n";
    if (options.stream_restore) config << "load-module module-stream-restore\n";
    config.close();
    if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
    ::setenv("PULSE_SERVER", address().c_str(), 1);
    start();
  }
  ~PulseServer() {
    if (saved_) ::setenv("PULSE_SERVER", saved_->c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
    stop(SIGTERM);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Whether the server answers.
  bool ready() const { return ready_; }
  // What PULSE_SERVER holds while the server lives: "unix:<socket>".
  std::string address() const { return "unix:" + (dir_ / "run" / "native").string(); }

  // Ends the server with SIGKILL (no goodbye to its clients) and waits for it; the socket's path stays.
  void kill() { stop(SIGKILL); }

  // Starts the server (again, after kill()) and waits up to 10 s for it to answer; whether it does.
  bool start() {
    if (dir_.empty() || pid_ > 0) return ready_;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      // No session bus or display: the bus name of the shared test server is taken, and one is enough.
      bool ours = false;
      for (const char* name : {"PULSE_STATE_PATH=", "PULSE_RUNTIME_PATH=", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="})
        ours = ours || v.rfind(name, 0) == 0;
      if (!ours) env.emplace_back(v);
    }
    env.push_back("PULSE_STATE_PATH=" + (dir_ / "state").string());
    env.push_back("PULSE_RUNTIME_PATH=" + (dir_ / "run").string());
    std::vector<std::string> args{"pulseaudio", "-n", "-F", (dir_ / "server.pa").string(), "--daemonize=no",
                                  "--exit-idle-time=-1", "--disallow-exit", "--realtime=no",
                                  "--high-priority=no", "--log-target=file:" + (dir_ / "pulse.log").string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    auto probe = make_pulse_audio_system("pulse server probe");
    ready_ = false;
    for (int i = 0; i < 200 && pid_ > 0 && !ready_; ++i) {
      ready_ = probe->playback_streams().ok();
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready_;
  }

 private:
  void stop(int sig) {
    if (pid_ > 0) {
      ::kill(pid_, sig);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    ready_ = false;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::optional<std::string> saved_;
};

// The server with module-stream-restore, as the volume tests know it.
using PulseServerWithRestore = PulseServer;

}  // namespace parlavine::audio::testing
