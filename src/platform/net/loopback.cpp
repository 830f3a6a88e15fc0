#include "platform/net/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "base/unicode.h"

namespace parlavine::net {
namespace {

using Clock = std::chrono::steady_clock;

// A request line longer than this is not a redirect of ours.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

int millis_until(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// The first line of the request (up to and including LF, or what came before the peer closed), or nullopt
// when it did not arrive in time, the read failed or the line is too long.
std::optional<std::string> read_request_line(const Socket& connection, std::chrono::milliseconds timeout) {
  const Clock::time_point end = Clock::now() + timeout;
  std::string line;
  char buf[8192];
  for (;;) {
    pollfd p{connection.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, millis_until(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    // Peek first, so that nothing after the line is taken from the connection.
    const ssize_t n = ::recv(connection.fd(), buf, sizeof buf, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return line;
    const std::string_view got(buf, static_cast<std::size_t>(n));
    const std::size_t lf = got.find('\n');
    const std::size_t take = lf == std::string_view::npos ? got.size() : lf + 1;
    if (::recv(connection.fd(), buf, take, 0) != static_cast<ssize_t>(take)) return std::nullopt;
    line.append(buf, take);
    if (lf != std::string_view::npos) return line;
    if (line.size() > kMaxLineBytes) return std::nullopt;
  }
}

// The second word of the line, split at runs of Unicode white space; nullopt with fewer than two words.
std::optional<std::string> request_target(std::string_view line) {
  const std::u32string cps = unicode::decode_utf8(line);
  std::u32string word;
  int words = 0;
  for (std::size_t i = 0; i <= cps.size(); ++i) {
    if (i == cps.size() || unicode::is_white_space(cps[i])) {
      if (!word.empty() && ++words == 2) return unicode::encode_utf8(word);
      word.clear();
    } else {
      word += cps[i];
    }
  }
  return std::nullopt;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

int Socket::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<Listener> bind_loopback() {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.is_open()) return os_error(errno, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return os_error(errno, "bind");
  if (::listen(s.fd(), 128) != 0) return os_error(errno, "listen");
  socklen_t len = sizeof addr;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return os_error(errno, "getsockname");
  return Listener{std::move(s), ntohs(addr.sin_port)};
}

Result<std::optional<RedirectRequest>> wait_for_redirect(Listener& listener, const RedirectWait& options) {
  const Clock::time_point deadline = Clock::now() + options.deadline;
  for (;;) {
    pollfd p{listener.socket.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(options.poll_interval.count()));
    if (ready < 0 && errno != EINTR) return os_error(errno, "poll");
    if (ready <= 0) {
      if (Clock::now() >= deadline) return std::optional<RedirectRequest>();
      continue;
    }
    Socket connection(::accept4(listener.socket.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.is_open()) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return os_error(errno, "accept");
    }
    const std::optional<std::string> line = read_request_line(connection, options.read_timeout);
    // A stream of stray connections does not hold the wait past its deadline either.
    if (!line) {  // silent or broken: dropped without an answer
      if (Clock::now() >= deadline) return std::optional<RedirectRequest>();
      continue;
    }
    std::optional<std::string> target;
    if (unicode::is_valid_utf8(*line)) target = request_target(*line);
    if (!target || target->compare(0, options.target_prefix.size(), options.target_prefix) != 0) {
      (void)send_all(connection, kNotFoundAnswer);
      if (Clock::now() >= deadline) return std::optional<RedirectRequest>();
      continue;
    }
    return std::optional<RedirectRequest>(RedirectRequest{std::move(*target), std::move(connection)});
  }
}

bool send_all(const Socket& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(connection.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace parlavine::net
