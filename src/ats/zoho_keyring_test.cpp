// The sign-in, a push and the disconnect with the real keyring of scripts/test-env.sh and the stand-ins.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ats/commands.h"
#include "ats/push.h"
#include "ats/signin.h"
#include "ats/testing/stand_ins.h"
#include "base/percent_encode.h"
#include "platform/shell/fake_shell.h"

namespace parlavine::ats {
namespace {

using testing::created;
using testing::reply;

class ZohoKeyring : public testing::ZohoStandIns {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-env.sh";
    testing::ZohoStandIns::SetUp();
    set_credential_keyring(nullptr);
    for (const char* t : {kAuthTarget, kClientTarget}) (void)remove_secret(credential_entry(t).value());
  }
  void TearDown() override {
    for (const char* t : {kAuthTarget, kClientTarget}) (void)remove_secret(credential_entry(t).value());
    testing::ZohoStandIns::TearDown();
  }
};

TEST_F(ZohoKeyring, ConnectPushAndDisconnect) {
  put(kClientTarget, R"({"client_id":"i","client_secret":"s"})");
  testing::json routes = filing_routes();
  routes["/api/zoho/start"] = {reply(200, "")};
  routes["/api/zoho/token"] = {reply(200, R"({"refresh_token":"R-K"})")};
  routes["/api/zoho/refresh"] = {reply(200, R"({"access_token":"AT-K","expires_in":3600})")};
  server_.set_routes(routes);
  testing::StandInBrowser browser([&](const std::string& state) {
    return "/zoho?state=" + state + "&code=c&accounts-server=" + percent_encode(server_.base_url());
  });
  auto connected = zoho_connect({[&browser](const std::string& url) { return browser.open(url); }});
  browser.join();
  ASSERT_TRUE(connected.ok()) << connected.error().text;
  EXPECT_EQ(get(kAuthTarget), stored_auth_text({"R-K", server_.base_url()}));
  EXPECT_FALSE(get(kClientTarget));
  EXPECT_EQ(zoho_status(), true);

  // No access token came with the exchange: the push refreshes with the stored sign-in.
  shell::FakeShell shell(dir_.path);
  auto pushed = push_to_zoho(shell, folder_.string());
  EXPECT_EQ((*pushed)["state"], "sent") << pushed->dump();

  server_.clear_requests();
  ASSERT_TRUE(zoho_disconnect().ok());
  EXPECT_EQ(seen(), (std::vector<std::string>{"POST /oauth/v2/token/revoke?token=R-K"}));
  EXPECT_FALSE(get(kAuthTarget));
  EXPECT_EQ(zoho_status(), false);
  EXPECT_EQ(push_and_record(folder_.string()).detail, "Zoho Recruit isn't connected");
}

// A stored accounts server that is not one of Zoho's (a record of an older build, or one another program
// changed) is no sign-in: nothing is sent to it, not the candidate's data, not the refresh token.
TEST_F(ZohoKeyring, AStoredServerOffTheListGetsNothing) {
  testing::json routes = filing_routes();
  routes["/api/zoho/start"] = {reply(200, "")};
  routes["/api/zoho/token"] = {reply(200, R"({"refresh_token":"R-K","access_token":"AT-K","expires_in":3600})")};
  server_.set_routes(routes);
  testing::StandInBrowser browser([&](const std::string& state) {
    return "/zoho?state=" + state + "&code=c&accounts-server=" + percent_encode(server_.base_url());
  });
  ASSERT_TRUE(zoho_connect({[&browser](const std::string& url) { return browser.open(url); }}).ok());
  browser.join();

  // The same stand-in under a host name off the list; the Recruit base follows the stored server.
  const std::string foreign = "https://localhost:" + server_.base_url().substr(server_.base_url().rfind(':') + 1);
  put(kAuthTarget, stored_auth_text({"R-K", foreign}));
  auto hosts = zoho_hosts();
  hosts.recruit_api_base.clear();
  set_zoho_hosts(hosts);
  server_.clear_requests();

  EXPECT_EQ(zoho_status(), false);
  shell::FakeShell shell(dir_.path);
  EXPECT_EQ((*push_to_zoho(shell, folder_.string()))["detail"], "Zoho Recruit isn't connected")
      << "not with the token of the sign-in either";
  clear_zoho_token();
  EXPECT_EQ(push_and_record(folder_.string()).detail, "Zoho Recruit isn't connected");
  ASSERT_TRUE(zoho_disconnect().ok());
  EXPECT_FALSE(get(kAuthTarget));
  EXPECT_TRUE(seen().empty()) << ::testing::PrintToString(seen());
}

}  // namespace
}  // namespace parlavine::ats
