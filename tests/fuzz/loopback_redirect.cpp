// The browser's redirect to the sign-ins' loopback listener: the request line read from a real connection,
// then the calendar's and Zoho's query readers and verdicts. A target that ends the wait begins with the
// prefix asked for and is UTF-8 without white space; a value percent-encoded into a query reads back as it was.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ats/signin.h"
#include "base/percent_encode.h"
#include "base/unicode.h"
#include "calendar/sign_in.h"
#include "platform/net/loopback.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

namespace {

// Sends `bytes` as one request to the listener and answers the target that ended the wait, if any.
std::optional<std::string> redirect_target(net::Listener& listener, std::string_view bytes, const std::string& prefix) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(client >= 0, "a client socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(listener.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Closed with a reset, so that thousands of runs leave no TIME_WAIT behind to use up the ports.
  const linger reset{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  // libFuzzer's timer signal may interrupt the connect: the connection then completes on its own.
  while (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EISCONN) {
    check(errno == EINTR || errno == EALREADY, "the client connects", std::strerror(errno));
    pollfd p{client, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(client, SHUT_WR);
  net::RedirectWait wait;
  wait.target_prefix = prefix;
  wait.poll_interval = std::chrono::milliseconds(1);
  wait.deadline = std::chrono::milliseconds(0);  // our connection is already waiting: it is read first
  wait.read_timeout = std::chrono::milliseconds(1000);
  auto got = net::wait_for_redirect(listener, wait);
  ::close(client);
  check(got.ok(), "the wait doesn't fail", got.ok() ? "" : got.error().text);
  if (!got.value()) return std::nullopt;
  return got.value()->target;
}

void judge(const std::string& target) {
  (void)calendar::judge_redirect(calendar::read_redirect_query(target), "st");
  const std::size_t mark = target.find('?');
  const auto pairs = ats::query_pairs(mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1));
  (void)ats::judge_redirect(pairs, "st");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static net::Listener listener = [] {
    auto made = net::bind_loopback();
    check(made.ok(), "the loopback listener opens");
    return std::move(made).value();
  }();
  const std::string_view input = fuzz::as_text(data, size);
  for (const std::string prefix : {"/?", "/zoho?"}) {
    auto target = redirect_target(listener, input, prefix);
    if (!target) continue;
    check(target->starts_with(prefix), "a target begins with the prefix asked for", *target);
    check(unicode::is_valid_utf8(*target), "a target is UTF-8");
    for (char32_t cp : unicode::decode_utf8(*target)) check(!unicode::is_white_space(cp), "a target has no white space");
    judge(*target);
  }
  judge(std::string(input));

  // A value percent-encoded into either query reads back unchanged.
  const auto [value, rest] = fuzz::split_at(input, '\0');
  if (unicode::is_valid_utf8(value)) {
    const std::string encoded = percent_encode(value);
    auto q = calendar::read_redirect_query("/?state=st&code=" + encoded);
    check(q.code == std::string(value), "the calendar's query gives back an encoded value", encoded);
    auto pairs = ats::query_pairs("code=" + encoded + "&state=st");
    check(ats::query_value(pairs, "code") == std::string(value), "Zoho's query gives back an encoded value", encoded);
  }
  (void)rest;
  return 0;
}
