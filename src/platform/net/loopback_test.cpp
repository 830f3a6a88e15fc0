#include "platform/net/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "platform/net/testing/loopback_client.h"

namespace parlavine::net {
namespace {

using namespace std::chrono_literals;

using testing::read_until_closed;

// A client connection to 127.0.0.1:port.
Socket connect_to(std::uint16_t port) {
  Socket s = testing::connect_loopback(port);
  EXPECT_TRUE(s.is_open()) << "the listener refused the connection";
  return s;
}

TEST(Loopback, BindsTheIpv4LoopbackAddressOnly) {
  auto listener = bind_loopback();
  ASSERT_TRUE(listener.ok()) << listener.error().text;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener->socket.fd(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  EXPECT_EQ(addr.sin_family, AF_INET);
  EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(addr.sin_port), listener->port);
  EXPECT_NE(listener->port, 0);
}

TEST(Loopback, OtherTargetsGetTheEmptyNotFoundAndTheWaitGoesOn) {
  auto listener = bind_loopback();
  ASSERT_TRUE(listener.ok());
  RedirectWait options;
  options.read_timeout = 300ms;
  auto wait = std::async(std::launch::async, [&] { return wait_for_redirect(*listener, options); });

  const std::vector<std::string> refused = {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "GET / HTTP/1.1\r\n\r\n",
                                            "GARBAGE\r\n", "GET /zoho?x HTTP/1.1\r\n", "GET \xff\xfe HTTP/1.1\r\n"};
  for (const std::string& request : refused) {
    Socket c = connect_to(listener->port);
    ASSERT_TRUE(send_all(c, request));
    EXPECT_EQ(read_until_closed(c), kNotFoundAnswer) << request;
  }
  EXPECT_EQ(kNotFoundAnswer.size(), 64u);
  {
    Socket silent = connect_to(listener->port);  // sends nothing: closed without an answer
    EXPECT_EQ(read_until_closed(silent), "");
  }
  Socket browser = connect_to(listener->port);
  ASSERT_TRUE(send_all(browser, "GET /?code=a&state=b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto got = wait.get();
  ASSERT_TRUE(got.ok()) << got.error().text;
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->target, "/?code=a&state=b");
  // The caller answers on the connection it was handed.
  ASSERT_TRUE(send_all((*got)->connection, "HTTP/1.1 200 OK\r\n\r\ndone"));
  (*got)->connection = Socket();
  EXPECT_EQ(read_until_closed(browser), "HTTP/1.1 200 OK\r\n\r\ndone");
}

TEST(Loopback, TheTargetPrefixIsTheCallersAndWordsSplitAtAnyWhiteSpace) {
  auto listener = bind_loopback();
  ASSERT_TRUE(listener.ok());
  RedirectWait options;
  options.target_prefix = "/zoho?";
  auto wait = std::async(std::launch::async, [&] { return wait_for_redirect(*listener, options); });
  {
    Socket c = connect_to(listener->port);
    ASSERT_TRUE(send_all(c, "GET /?state=s HTTP/1.1\r\n"));
    EXPECT_EQ(read_until_closed(c), kNotFoundAnswer);
  }
  Socket c = connect_to(listener->port);
  ASSERT_TRUE(send_all(c, "GET\t  /zoho?state=s\xC2\x85HTTP/1.1\n"));  // NEL is white space too
  auto got = wait.get();
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ((*got)->target, "/zoho?state=s");
}

TEST(Loopback, NoRequestBeforeTheDeadlineIsNoRedirect) {
  auto listener = bind_loopback();
  ASSERT_TRUE(listener.ok());
  RedirectWait options;
  options.deadline = 100ms;
  options.poll_interval = 20ms;
  auto got = wait_for_redirect(*listener, options);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
}

}  // namespace
}  // namespace parlavine::net
