// The sign-in against the TLS stand-in relay, with a stand-in browser that plays the relay's redirect.
#include "ats/signin.h"

#include <gtest/gtest.h>

#include "ats/testing/stand_ins.h"
#include "base/percent_encode.h"
#include "platform/net/loopback.h"

namespace parlavine::ats {
namespace {

using testing::created;
using testing::reply;

using testing::json;
using testing::StandInBrowser;

class ZohoSignIn : public testing::ZohoStandIns {
 protected:
  std::string redirect_to(const std::string& state, const std::string& server) {
    return "/zoho?state=" + state + "&code=C+1&accounts-server=" + percent_encode(server);
  }
  Result<OrderedJson> connect(StandInBrowser& browser,
                              std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    auto answer = zoho_connect({[&browser](const std::string& url) { return browser.open(url); }, deadline});
    browser.join();
    return answer;
  }
  static std::string page_message(const std::string& answer) {
    const auto start = answer.find("<p>"), end = answer.find("</p>");
    return start == std::string::npos ? "" : answer.substr(start + 3, end - start - 3);
  }
};

TEST_F(ZohoSignIn, TheRedirectIsExchangedStoredAndOnlyThenConnected) {
  put(kClientTarget, R"({"client_id":"i","client_secret":"s"})");
  server_.set_routes({{"/api/zoho/start", {reply(200, "relay")}},
                      {"/api/zoho/token",
                       {reply(200, R"({"access_token":"AT-S","refresh_token":"R-S","expires_in":3600})")}}});
  StandInBrowser browser([&](const std::string& state) { return redirect_to(state, server_.base_url()); });
  auto answer = connect(browser);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(*answer, nullptr);

  EXPECT_EQ(browser.opened.rfind(zoho_relay() + "/start?port=", 0), 0u) << browser.opened;
  EXPECT_EQ(browser.icon_answer, std::string(net::kNotFoundAnswer));
  EXPECT_EQ(browser.icon_answer.size(), 64u);
  EXPECT_EQ(page_message(browser.page), kConnectedText);
  EXPECT_NE(browser.page.find("Content-Length: 287\r\n"), std::string::npos);

  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/api/zoho/start");
  EXPECT_EQ(log[1]["body"], R"({"accounts_server":")" + server_.base_url() + R"(","code":"C 1"})");
  EXPECT_EQ(get(kAuthTarget), stored_auth_text({"R-S", server_.base_url()}));
  EXPECT_FALSE(get(kClientTarget)) << "the earlier method's entry goes";
  EXPECT_EQ(cached_zoho_token(), "AT-S");
  EXPECT_TRUE(zoho_is_connected());
}

TEST_F(ZohoSignIn, RefusalsAreShownInTheBrowserAndStoreNothing) {
  struct Case {
    std::function<std::string(const std::string&)> redirect;
    json token_answer;
    std::string text;
  };
  const std::string base = server_.base_url();
  const Case cases[] = {
      {[](const std::string&) { return "/zoho?state=0000&code=c"; }, reply(200, "{}"),
       "The answer from Zoho didn't match this sign-in. Click Connect to try again."},
      {[](const std::string& s) { return "/zoho?state=" + s + "&error=access_denied"; }, reply(200, "{}"),
       "Access was declined in Zoho."},
      {[](const std::string& s) { return "/zoho?state=" + s + "&code=c&accounts-server=https%3A%2F%2Fzoho.evil.example"; },
       reply(200, R"({"refresh_token":"R"})"),
       "Zoho named an accounts server that isn't one of Zoho's (https://zoho.evil.example). Nothing was saved. "
       "Click Connect to try again."},
      {[&](const std::string& s) { return redirect_to(s, base); }, reply(400, R"({"error":"invalid_code"})"),
       "Zoho didn't finish the sign-in (invalid_code). Click Connect to try again."},
      {[&](const std::string& s) { return redirect_to(s, base); }, reply(502, "<html></html>"),
       "Couldn't reach Zoho: error decoding response body"},
  };
  for (const Case& c : cases) {
    server_.set_routes({{"/api/zoho/start", {reply(200, "")}}, {"/api/zoho/token", {c.token_answer}}});
    StandInBrowser browser(c.redirect);
    auto answer = connect(browser);
    ASSERT_FALSE(answer.ok()) << c.text;
    EXPECT_EQ(answer.error().text, c.text);
    EXPECT_EQ(page_message(browser.page), c.text);
    EXPECT_FALSE(get(kAuthTarget)) << c.text;
    EXPECT_EQ(cached_zoho_token(), std::nullopt);
  }
  const auto requests = seen();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /api/zoho/token"), 2)
      << "only the approved redirects reach the exchange";
}

TEST_F(ZohoSignIn, AnUnavailableRelayOrNoApprovalEndsTheSignIn) {
  server_.set_routes({{"/api/zoho/start", {reply(503, "later")}}});
  StandInBrowser unused([](const std::string&) { return std::string(); });
  EXPECT_EQ(connect(unused).error().text, "Connecting to Zoho isn't available yet. Please try again later.");
  EXPECT_TRUE(unused.opened.empty()) << "no browser without the relay";

  server_.set_routes({{"/api/zoho/start", {reply(200, "")}}});
  auto answer = zoho_connect({[](const std::string&) { return Result<void>(); }, std::chrono::milliseconds(300)});
  EXPECT_EQ(answer.error().text, "Zoho wasn't approved within 5 minutes. Click Connect to try again.");
  answer = zoho_connect({[](const std::string&) { return Result<void>(make_error("no browser")); }});
  EXPECT_EQ(answer.error().text, "no browser");
  EXPECT_FALSE(get(kAuthTarget));
}

}  // namespace
}  // namespace parlavine::ats
