// The browser's side of the loopback listener, for tests: a connection to 127.0.0.1, one request on it and
// the whole answer. Test code only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "platform/net/loopback.h"

namespace parlavine::net::testing {

// A connection to 127.0.0.1:`port`; a closed socket when it is refused.
inline Socket connect_loopback(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!s.is_open() || ::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Socket();
  return s;
}

// Everything the peer sends until it closes the connection.
inline std::string read_until_closed(const Socket& s) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(s.fd(), buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// "GET <target> HTTP/1.1" with a Host header, and the whole answer; empty when nothing listens.
inline std::string browse_loopback(std::uint16_t port, const std::string& target) {
  Socket s = connect_loopback(port);
  if (!s.is_open() || !send_all(s, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return "";
  return read_until_closed(s);
}

}  // namespace parlavine::net::testing
