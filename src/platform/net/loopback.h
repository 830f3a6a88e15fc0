// The loopback listener of browser sign-ins: a TCP listener on 127.0.0.1 (never another address) with a port
// that the system picks, and the wait for the browser's one redirect request to it.
//
// Threads: a Listener and a Connection belong to one thread at a time; wait_for_redirect() blocks the
// calling thread (never the UI thread) for up to its deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace parlavine::net {

// An open socket, closed when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

struct Listener {
  Socket socket;
  std::uint16_t port = 0;
};

// Listens on 127.0.0.1 with port 0 (the system picks a free one), backlog 128. Error: the system's text,
// e.g. "Too many open files (os error 24)".
Result<Listener> bind_loopback();

// A request that ended the wait: its target (the second word of the request line) and the open
// connection, on which the caller answers once it knows the outcome (send_all()).
struct RedirectRequest {
  std::string target;  // e.g. "/?code=...&state=..."
  Socket connection;
};

struct RedirectWait {
  // Only a request whose target begins with these bytes (case-sensitive) ends the wait.
  std::string target_prefix = "/?";
  std::chrono::milliseconds poll_interval{200};
  // The wait for a matching request ends at this age (tested only when no connection is waiting).
  std::chrono::milliseconds deadline{300'000};
  // A connection that has not sent its whole request line within this time is closed without an answer.
  std::chrono::milliseconds read_timeout{5'000};
};

// Accepts connections on `listener` until one sends a request line "<method> <target> ..." whose target
// begins with options.target_prefix. Every other request (another target, a line of fewer than two words,
// text that is not UTF-8) gets kNotFoundAnswer; a silent connection is dropped after read_timeout; either
// way the wait goes on. nullopt: the deadline passed. Error: the system's text when accepting fails.
// Only the request line is read; the rest of the request is not looked at.
Result<std::optional<RedirectRequest>> wait_for_redirect(Listener& listener, const RedirectWait& options = {});

// The empty not-found answer (64 bytes).
inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Writes all of `bytes`; false when the peer has gone (no signal is raised).
bool send_all(const Socket& connection, std::string_view bytes);

}  // namespace parlavine::net
