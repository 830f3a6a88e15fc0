// Test helpers: child processes, and the output of a test command. Test code only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace parlavine::testing {

// Starts `args` (searched on PATH) with its standard output on /dev/null; -1 when it can't start. With
// `input`, its standard input is a pipe whose writing end is put there (the caller closes it).
inline pid_t spawn(const std::vector<std::string>& args, int* input = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (input && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input) posix_spawn_file_actions_adddup2(&fa, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (input) {
    close(pipe_fds[0]);
    if (rc == 0) *input = pipe_fds[1];
    else close(pipe_fds[1]);
  }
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

// The standard output of a fixed test command line (run by the shell), or none when it failed.
inline std::optional<std::string> output_of(const std::string& command_line) {
  FILE* p = popen(command_line.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

inline void end_process(pid_t pid, int sig = SIGTERM) {
  if (pid <= 0) return;
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace parlavine::testing
