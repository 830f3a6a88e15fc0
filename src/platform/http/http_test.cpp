#include "platform/http/http.h"

#include <gtest/gtest.h>

#include "platform/http/testing/stub_server.h"

namespace parlavine::http {
namespace {

using testing::StubServer;

TEST(CurlClient, TlsWithTestCaHeaderOrderAndNoRedirects) {
  StubServer server(std::filesystem::temp_directory_path() / "pv-http-tls", true);
  server.set_routes({{"/echo", {{{"status", 201}, {"body", "made"}, {"headers", {{"X-Thing", "1"}}}}}},
                     {"/moved", {{{"status", 302}, {"headers", {{"Location", "/echo"}}}}}}});
  ClientOptions options;
  options.ca_file = server.ca_file();
  auto client = make_client(options);
  ASSERT_TRUE(client.ok());
  Request req{"POST", server.base_url() + "/echo", {{"x-api-key", "k1"}, {"anthropic-version", "v"}},
              R"({"a":1})", "application/json", {}};
  auto r = (*client)->send(req);
  ASSERT_TRUE(r.ok()) << r.failure.text;
  EXPECT_EQ(r.value->head.status, 201);
  EXPECT_EQ(r.value->body, "made");
  EXPECT_EQ(r.value->head.content_length, 4u);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"], R"({"a":1})");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  auto order = log[0]["header_order"].get<std::vector<std::string>>();
  auto pos = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  EXPECT_LT(pos("x-api-key"), pos("anthropic-version"));

  auto moved = (*client)->send({"GET", server.base_url() + "/moved", {}, "", "", {}});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved.value->head.status, 302);  // not followed
}

TEST(CurlClient, FailuresAreTexts) {
  StubServer server(std::filesystem::temp_directory_path() / "pv-http-fail", true);
  auto client = make_client({});
  ASSERT_TRUE(client.ok());
  // The system store does not know the test CA.
  auto r = (*client)->send({"GET", server.base_url() + "/x", {}, "", "", {}});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.failure.text.empty());
  EXPECT_FALSE(r.failure.after_head);
  // A header value with a line break is refused before anything is sent.
  auto bad = (*client)->send({"GET", "http://127.0.0.1:1/", {{"authorization", "Bearer a\r\nX: y"}}, "", "", {}});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(server.requests().empty());
  auto refused = (*client)->send({"GET", "http://127.0.0.1:1/", {}, "", "", {}});
  ASSERT_FALSE(refused.ok());
}

TEST(CurlClient, StreamGivesHeadBeforeBody) {
  StubServer server(std::filesystem::temp_directory_path() / "pv-http-stream", false);
  server.set_routes({{"/f", {{{"status", 200}, {"body", std::string(200000, 'x')}}}},
                     {"/nolen", {{{"status", 200}, {"body", "abc"}, {"no_length", true}}}}});
  auto client = make_client({});
  ASSERT_TRUE(client.ok());
  std::size_t got = 0;
  bool head_first = false;
  StreamSink sink{[&](const ResponseHead& h) {
                    head_first = got == 0 && h.status == 200 && h.content_length == 200000u;
                    return Result<void>{};
                  },
                  [&](std::string_view piece) {
                    got += piece.size();
                    return Result<void>{};
                  }};
  auto r = (*client)->stream({"GET", server.base_url() + "/f", {}, "", "", {}}, sink);
  ASSERT_TRUE(r.ok()) << r.failure.text;
  EXPECT_TRUE(head_first);
  EXPECT_EQ(got, 200000u);
  auto n = (*client)->send({"GET", server.base_url() + "/nolen", {}, "", "", {}});
  ASSERT_TRUE(n.ok());
  EXPECT_FALSE(n.value->head.content_length.has_value());
  EXPECT_EQ(n.value->body, "abc");
}

TEST(HttpUtil, HostsAndLocalNetworks) {
  EXPECT_EQ(url_host("http://User@LocalHost:8080/v1"), "localhost");
  EXPECT_EQ(url_host("http://[::1]:11434/v1"), "::1");
  EXPECT_EQ(url_host("nohost"), "");
  for (const char* h : {"localhost", "127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.20",
                        "169.254.1.1", "::1", "fd00::1", "fe80::1", "::ffff:192.168.0.1"})
    EXPECT_TRUE(is_local_network_host(h)) << h;
  for (const char* h : {"example.com", "8.8.8.8", "172.32.0.1", "192.169.0.1", "2001:db8::1", "localhost.evil.com"})
    EXPECT_FALSE(is_local_network_host(h)) << h;
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(form_encode({{"a b", "c&d"}, {"e", "é"}}), "a+b=c%26d&e=%C3%A9");
}

}  // namespace
}  // namespace parlavine::http
