#include "transcription/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/os_error.h"

extern char** environ;

namespace parlavine::transcription {
namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t a;
  SpawnActions() { posix_spawn_file_actions_init(&a); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&a); }
};

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [k, v] : overrides) replaced = replaced || entry.rfind(k + "=", 0) == 0;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

// posix_spawn of the child's program with its arguments and environment; answers 0 or the error number.
int spawn(const ChildSpec& spec, const SpawnActions& actions, pid_t& pid) {
  std::vector<std::string> args;
  args.push_back(spec.program.string());
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(spec.env_overrides);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return ::posix_spawn(&pid, spec.program.c_str(), &actions.a, nullptr, argv.data(), envp.data());
}

void fill_status(ChildOutcome& outcome, int status) {
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
}

int millis_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : int(std::min<long long>(left.count(), 1000));
}

}  // namespace

Result<ChildOutcome> run_child(const ChildSpec& spec) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.a, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.a, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions.a, err_w.fd, 2);

  pid_t pid = -1;
  if (int rc = spawn(spec, actions, pid); rc != 0) return make_error(os_error_text(rc));
  out_w.reset();
  err_w.reset();

  ChildOutcome outcome;
  auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[2];
    int n = 0;
    if (out_r.fd >= 0) fds[n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[n++] = {err_r.fd, POLLIN, 0};
    int wait_ms = -1;
    if (spec.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        outcome.timed_out = true;
        break;
      }
      wait_ms = int(std::min<long long>(left.count(), 1000));
    }
    int ready = ::poll(fds, nfds_t(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_r.fd;
      if (got > 0) {
        (is_out ? outcome.stdout_text : outcome.stderr_text).append(buf, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        (is_out ? out_r : err_r).reset();
      }
    }
  }
  if (outcome.timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  for (;;) {
    if (spec.timeout.count() > 0 && !outcome.timed_out) {
      // The pipes closed but the child may linger: keep to the deadline.
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        outcome.timed_out = true;
        ::kill(pid, SIGKILL);
        continue;
      }
      ::usleep(10000);
      continue;
    }
    if (::waitpid(pid, &status, 0) == pid || errno != EINTR) break;
  }
  fill_status(outcome, status);
  return outcome;
}

Result<LiveChild> LiveChild::start(const ChildSpec& spec) {
  int io[2], err[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, io) != 0) return make_error(os_error_text(errno));
  Fd io_ours(io[0]), io_theirs(io[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  Fd err_r(err[0]), err_w(err[1]);

  SpawnActions actions;
  posix_spawn_file_actions_adddup2(&actions.a, io_theirs.fd, 0);
  posix_spawn_file_actions_adddup2(&actions.a, io_theirs.fd, 1);
  posix_spawn_file_actions_adddup2(&actions.a, err_w.fd, 2);
  pid_t pid = -1;
  if (int rc = spawn(spec, actions, pid); rc != 0) return make_error(os_error_text(rc));
  LiveChild child;
  child.pid_ = pid;
  std::swap(child.io_, io_ours.fd);
  std::swap(child.err_, err_r.fd);
  return child;
}

LiveChild::LiveChild(LiveChild&& other) noexcept { *this = std::move(other); }

LiveChild& LiveChild::operator=(LiveChild&& other) noexcept {
  if (this == &other) return *this;
  reset();
  std::swap(pid_, other.pid_);
  std::swap(io_, other.io_);
  std::swap(err_, other.err_);
  buffered_ = std::move(other.buffered_);
  stderr_ = std::move(other.stderr_);
  status_ = other.status_;
  other.status_.reset();
  return *this;
}

LiveChild::~LiveChild() { reset(); }

void LiveChild::reset() {
  if (pid_ > 0) (void)kill();
  for (int* fd : {&io_, &err_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  pid_ = -1;
}

bool LiveChild::send_line(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  size_t sent = 0;
  while (io_ >= 0 && sent < bytes.size()) {
    ssize_t n = ::send(io_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return sent == bytes.size();
}

void LiveChild::drain_stderr(int wait_ms) {
  if (err_ < 0) return;
  pollfd p{err_, POLLIN, 0};
  char buf[65536];
  while (::poll(&p, 1, wait_ms) > 0) {
    ssize_t got = ::read(err_, buf, sizeof buf);
    if (got > 0) {
      stderr_.append(buf, size_t(got));
      wait_ms = 0;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    ::close(std::exchange(err_, -1));
    return;
  }
}

LiveChild::Wait LiveChild::read_line(std::string& line, std::chrono::steady_clock::time_point deadline) {
  char buf[65536];
  for (;;) {
    if (size_t end = buffered_.find('\n'); end != std::string::npos) {
      line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return Wait::Line;
    }
    if (io_ < 0) return Wait::Closed;
    pollfd fds[2] = {{io_, POLLIN, 0}, {err_, POLLIN, 0}};
    int n = err_ >= 0 ? 2 : 1;
    int wait_ms = millis_until(deadline);
    if (wait_ms == 0) return Wait::TimedOut;
    int ready = ::poll(fds, nfds_t(n), wait_ms);
    if (ready < 0 && errno != EINTR) return Wait::Closed;
    if (n == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drain_stderr(0);
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::read(io_, buf, sizeof buf);
    if (got > 0) {
      buffered_.append(buf, size_t(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(std::exchange(io_, -1));
    }
  }
}

std::string LiveChild::take_stderr() {
  drain_stderr(0);
  return std::exchange(stderr_, std::string());
}

bool LiveChild::ended() {
  if (status_) return true;
  if (pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = status;
  return true;
}

ChildOutcome LiveChild::finish(std::chrono::steady_clock::time_point deadline) {
  if (io_ >= 0) ::shutdown(io_, SHUT_WR);
  while (!ended()) {
    if (millis_until(deadline) == 0) return kill();
    drain_stderr(10);
    if (err_ < 0) ::usleep(10000);
  }
  ChildOutcome outcome;
  if (status_) fill_status(outcome, *status_);
  drain_stderr(0);
  outcome.stderr_text = std::exchange(stderr_, std::string());
  return outcome;
}

ChildOutcome LiveChild::kill() {
  if (pid_ > 0 && !ended()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  ChildOutcome outcome;
  if (status_) fill_status(outcome, *status_);
  drain_stderr(0);
  outcome.stderr_text = std::exchange(stderr_, std::string());
  pid_ = -1;
  return outcome;
}

}  // namespace parlavine::transcription
