// Access tokens, pushes and the commands against the TLS stand-ins of the relay, accounts and Recruit.
#include "ats/push.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "ats/commands.h"
#include "ats/testing/stand_ins.h"
#include "platform/shell/fake_shell.h"

namespace parlavine::ats {
namespace {

using testing::created;
using testing::reply;

using parlavine::testing::read_file;
using testing::json;

class ZohoTokens : public testing::ZohoStandIns {};

TEST_F(ZohoTokens, NoSignInAsksForNothing) {
  EXPECT_EQ(zoho_access_token().error().text, "Zoho Recruit isn't connected");
  sign_in(false);
  EXPECT_EQ(zoho_access_token().error().text, "Reconnect Zoho Recruit in Settings.");
  EXPECT_FALSE(zoho_is_connected());
  // An empty stored server counts as none: not connected, and no request goes to it.
  put(kAuthTarget, R"({"refresh_token":"R-1","accounts_server":""})");
  EXPECT_FALSE(zoho_is_connected());
  EXPECT_EQ(zoho_access_token().error().text, "Reconnect Zoho Recruit in Settings.");
  put(kClientTarget, R"({"client_id":"i","client_secret":"s"})");
  EXPECT_TRUE(zoho_is_connected()) << "an earlier sign-in with its client stays connected";
  EXPECT_TRUE(seen().empty());
}

TEST_F(ZohoTokens, TheRelayRefreshesAndTheTokenIsCached) {
  sign_in();
  server_.set_routes({{"/api/zoho/refresh",
                       {reply(200, R"({"access_token":"AT-1","refresh_token":"R-2","expires_in":3600})")}}});
  EXPECT_EQ(zoho_access_token().value(), "AT-1");
  EXPECT_EQ(zoho_access_token().value(), "AT-1");
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u) << "the second call uses the cache";
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["body"], R"({"accounts_server":")" + server_.base_url() + R"(","refresh_token":"R-1"})");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(get(kAuthTarget), stored_auth_text({"R-1", server_.base_url()})) << "a refresh never rewrites the sign-in";
}

TEST_F(ZohoTokens, TheEarlierMethodRefreshesDirectlyWithItsClient) {
  sign_in(false);
  put(kClientTarget, R"({"client_id":"id 1","client_secret":"s&2"})");
  server_.set_routes({{"/oauth/v2/token", {reply(400, R"({"access_token":"AT-L"})")}}});
  EXPECT_EQ(zoho_access_token().value(), "AT-L") << "the status is not looked at";
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"], "refresh_token=R-1&client_id=id+1&client_secret=s%262&grant_type=refresh_token");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
}

TEST_F(ZohoTokens, RefusalsGiveTheirTextsAndLeaveTheCache) {
  sign_in();
  const std::pair<json, std::string> cases[] = {
      {reply(401, R"({"error":"invalid_token"})"),
       "Zoho sign-in expired (invalid_token). Reconnect Zoho Recruit in Settings."},
      {reply(200, "{}"), "Zoho sign-in expired (no access token). Reconnect Zoho Recruit in Settings."},
      {reply(502, "<html>Bad gateway</html>"), "Couldn't reach Zoho: error decoding response body"},
      {reply(200, R"({"access_token":"a","expires_in":"3600"})"), "Couldn't reach Zoho: error decoding response body"},
  };
  for (const auto& [answer, text] : cases) {
    server_.set_routes({{"/api/zoho/refresh", {answer}}});
    EXPECT_EQ(zoho_access_token().error().text, text);
    EXPECT_EQ(cached_zoho_token(), std::nullopt);
  }
  auto hosts = zoho_hosts();
  hosts.relay = "https://127.0.0.1:1/api/zoho";
  set_zoho_hosts(hosts);
  EXPECT_EQ(zoho_access_token().error().text.rfind("Couldn't reach Zoho: ", 0), 0u);
}

class ZohoPush : public testing::ZohoStandIns {
 protected:
  std::string folder() const { return folder_.string(); }
  shell::FakeShell shell_{dir_.path};
};

TEST_F(ZohoPush, AnInterviewIsFiledAsNoteAndTranscript) {
  sign_in();
  server_.set_routes(filing_routes());
  auto answer = push_to_zoho(shell_, folder());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["state"], "sent");
  EXPECT_EQ((*answer)["detail"], "Summary and transcript added to Jane Doe in Zoho Recruit.");
  EXPECT_EQ(seen(), (std::vector<std::string>{"POST /api/zoho/refresh",
                                              "GET /recruit/v2/Candidates/search?email=jane%2Bx%40example.com",
                                              "POST /recruit/v2/Notes", "POST /recruit/v2/Candidates/c1/Attachments"}));
  auto log = server_.requests();
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i]["headers"]["authorization"], "Zoho-oauthtoken AT-1");
  EXPECT_EQ(log[2]["body"],
            "{\"data\":[{\"Note_Content\":\"Summary\\nStrong candidate\\n\\nFull transcript attached. Recorded with "
            "YAVO Parlavine.\",\"Note_Title\":\"Interview notes \xE2\x80\x94 Backend role\",\"Parent_Id\":\"c1\","
            "\"se_module\":\"Candidates\"}]}");
  const std::string upload = log[3]["body"];
  EXPECT_NE(log[3]["headers"]["content-type"].get<std::string>().find("multipart/form-data; boundary="),
            std::string::npos);
  EXPECT_NE(upload.find("name=\"file\"; filename=\"Transcript 2025-03-14.txt\"\r\nContent-Type: text/plain\r\n\r\n"
                        "**You:** Hello \xE2\x80\x94 welcome\n\r\n"),
            std::string::npos) << upload;
  EXPECT_NE(upload.find("name=\"attachments_category\"\r\n\r\nOthers\r\n"), std::string::npos) << upload;

  const std::string file = read_file(folder_ / "zoho.json");
  const std::regex record(
      "\\{\n  \"state\": \"sent\",\n  \"detail\": \"Summary and transcript added to Jane Doe in Zoho Recruit.\",\n"
      "  \"candidate_name\": \"Jane Doe\",\n  \"at\": \"[^\"]+\",\n  \"candidate_id\": \"c1\",\n"
      "  \"note_id\": \"n1\",\n  \"attachment_id\": \"a1\"\n\\}");
  EXPECT_TRUE(std::regex_match(file, record)) << file;
  EXPECT_EQ(answer->dump(), push_status_json(*read_push_status(folder())).dump());
  ASSERT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(shell_.events()[0].payload,
            (json{{"folder", folder()}, {"state", "sent"}, {"detail", (*answer)["detail"]}}));
}

TEST_F(ZohoPush, AResendFilesTheNewNotesBeforeDeletingTheEarlierOnes) {
  sign_in();
  json routes = filing_routes("n2", "a2");
  routes["/recruit/v2/Candidates/search"] = {reply(200, R"({"data":[{"id":"c/1","First_Name":""}]})")};
  routes["POST /recruit/v2/Candidates/c%2F1/Attachments"] = {created("a2")};
  server_.set_routes(routes);
  write_push_record(folder(), {{"sent", "Summary and transcript added to X in Zoho Recruit.", "X",
                                "2025-03-14T09:05:00+01:00", "c 9/x", "n 1/x", "a/1"}});
  auto answer = push_to_zoho(shell_, folder());
  EXPECT_EQ((*answer)["note_id"], "n2");
  EXPECT_EQ((*answer)["attachment_id"], "a2");
  EXPECT_EQ((*answer)["candidate_name"], "jane+x@example.com") << "an empty first name leaves the e-mail";
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(requests.begin() + 2, requests.end()),
            (std::vector<std::string>{"POST /recruit/v2/Notes", "POST /recruit/v2/Candidates/c%2F1/Attachments",
                                      "DELETE /recruit/v2/Notes?ids=n+1%2Fx",
                                      "DELETE /recruit/v2/Candidates/c%209%2Fx/Attachments/a%2F1"}));
  EXPECT_EQ(read_file(folder_ / "zoho.json").find("last_filing"), std::string::npos);
  EXPECT_EQ(read_file(folder_ / "zoho.json").find("stray_notes"), std::string::npos);
}

TEST_F(ZohoPush, AFailedResendKeepsTheEarlierFilingAndTheNextOneReplacesAll) {
  sign_in();
  server_.set_routes(filing_routes());
  ASSERT_EQ(push_and_record(folder()).state, "sent");  // n1 + a1

  json routes = filing_routes("n2", "a2");
  routes["POST /recruit/v2/Notes"] = {reply(500, "boom")};
  server_.set_routes(routes);
  server_.clear_requests();
  PushStatus failed = push_and_record(folder());
  EXPECT_EQ(failed.detail, "Adding the note failed (500 Internal Server Error): boom");
  EXPECT_EQ(seen().size(), 2u) << "search and note only: nothing deleted";

  routes["POST /recruit/v2/Notes"] = {created("n2")};
  routes["POST /recruit/v2/Candidates/c1/Attachments"] = {reply(413, "too big")};
  server_.set_routes(routes);
  failed = push_and_record(folder());
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.detail, "Attaching the transcript failed (413 Payload Too Large): too big");
  auto kept = read_push_record(folder());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->last_filing, (Filing{"c1", "n1", "a1"}));
  EXPECT_EQ(kept->stray_notes, (std::vector<Filing>{{"c1", "n2", std::nullopt}}));
  EXPECT_EQ(read_push_status(folder())->state, "failed") << "the seven keys read as before";

  // The speaker editor's re-send still files again, and only then removes both earlier notes.
  routes["POST /recruit/v2/Notes"] = {created("n3")};
  routes["POST /recruit/v2/Candidates/c1/Attachments"] = {created("a3")};
  server_.set_routes(routes);
  server_.clear_requests();
  auto answer = sync_speakers_to_zoho(shell_, folder());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["state"], "sent");
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /recruit/v2/Candidates/search?email=jane%2Bx%40example.com",
                                              "POST /recruit/v2/Notes", "POST /recruit/v2/Candidates/c1/Attachments",
                                              "DELETE /recruit/v2/Notes?ids=n1",
                                              "DELETE /recruit/v2/Candidates/c1/Attachments/a1",
                                              "DELETE /recruit/v2/Notes?ids=n2"}));
  kept = read_push_record(folder());
  EXPECT_EQ(kept->last_filing, (Filing{"c1", "n3", "a3"}));
  EXPECT_TRUE(kept->stray_notes.empty());
}

TEST_F(ZohoPush, ADeletionThatFailsIsTriedAgainNextTime) {
  sign_in();
  json routes = filing_routes("n2", "a2");
  routes["DELETE /recruit/v2/Notes"] = {reply(500, "down"), reply(200, "{}")};
  server_.set_routes(routes);
  write_push_record(folder(), {{"sent", "d", "Jane Doe", "2025-03-14T09:05:00+01:00", "c1", "n1", std::nullopt}});
  ASSERT_EQ(push_and_record(folder()).state, "sent");
  EXPECT_EQ(read_push_record(folder())->stray_notes, (std::vector<Filing>{{"c1", "n1", std::nullopt}}));
  server_.clear_requests();
  ASSERT_EQ(push_and_record(folder()).state, "sent");
  const auto requests = seen();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "DELETE /recruit/v2/Notes?ids=n1"), 1);
  EXPECT_TRUE(read_push_record(folder())->stray_notes.empty());
}

TEST_F(ZohoPush, NoCandidateMeansNotFoundAndNothingSent) {
  sign_in();
  for (const json& answer : {reply(204, ""), reply(200, R"({"data":[]})"), reply(200, R"({"info":{}})")}) {
    json routes = filing_routes();
    routes["/recruit/v2/Candidates/search"] = {answer};
    server_.set_routes(routes);
    auto status = push_and_record(folder());
    EXPECT_EQ(status.state, "not_found");
    EXPECT_EQ(status.detail, "No candidate with jane+x@example.com in Zoho Recruit \xE2\x80\x94 nothing was sent.");
  }
  const auto requests = seen();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /recruit/v2/Notes"), 0);
  server_.clear_requests();
  EXPECT_EQ(*sync_speakers_to_zoho(shell_, folder()), nullptr);
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(ZohoPush, FailuresGiveTheirTexts) {
  sign_in();
  struct Case {
    json search;
    const char* text;
  };
  const Case cases[] = {
      {reply(401, "nope"), "Zoho Recruit search failed (401 Unauthorized): nope"},
      {reply(299, "x"), "error decoding response body"},
      {reply(200, "not json"), "error decoding response body"},
  };
  for (const Case& c : cases) {
    json routes = filing_routes();
    routes["/recruit/v2/Candidates/search"] = {c.search};
    server_.set_routes(routes);
    EXPECT_EQ(push_and_record(folder()).detail, c.text);
  }
  server_.set_routes(filing_routes());
  std::filesystem::remove(folder_ / "transcript.md");
  EXPECT_EQ(push_and_record(folder()).detail, "No such file or directory (os error 2)");
  const auto requests = seen();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /recruit/v2/Notes"), 0);

  server_.clear_requests();
  for (const std::optional<std::string>& email : {std::optional<std::string>(""), std::optional<std::string>()}) {
    write_meeting(email);
    EXPECT_EQ(push_and_record(folder()).detail, "No candidate email for this meeting (nothing to match in Zoho)");
  }
  EXPECT_TRUE(seen().empty()) << "an empty address is not searched for";
}

TEST_F(ZohoPush, OnePushPerFolderAtATime) {
  sign_in();
  json routes = filing_routes();
  routes["/recruit/v2/Candidates/search"][0]["delay_ms"] = 300;
  routes["POST /recruit/v2/Notes"] = {created("n1"), created("n2")};
  server_.set_routes(routes);
  std::thread other([this] { push_and_record(folder()); });
  push_and_record(folder() + "/");
  other.join();
  const auto requests = seen();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "DELETE /recruit/v2/Notes?ids=n1"), 1)
      << "the second push saw the first one's filing";
}

TEST_F(ZohoPush, WithoutASignInThePushFailsNotConnected) {
  auto answer = push_to_zoho(shell_, folder());
  EXPECT_EQ((*answer)["state"], "failed");
  EXPECT_EQ((*answer)["detail"], "Zoho Recruit isn't connected");
  EXPECT_EQ(read_push_status(folder())->detail, "Zoho Recruit isn't connected");
  EXPECT_EQ(shell_.events().at(0).payload["state"], "failed");
}

TEST_F(ZohoPush, DisconnectDeletesBothEntriesThenRevokes) {
  sign_in();
  put(kClientTarget, R"({"client_id":"i","client_secret":"s"})");
  cache_zoho_token("AT", 3600);
  server_.set_routes({{"/oauth/v2/token/revoke", {reply(500, "")}}});
  ASSERT_TRUE(zoho_disconnect().ok());
  EXPECT_EQ(seen(), (std::vector<std::string>{"POST /oauth/v2/token/revoke?token=R-1"}));
  EXPECT_FALSE(get(kAuthTarget));
  EXPECT_FALSE(get(kClientTarget));
  EXPECT_EQ(cached_zoho_token(), std::nullopt);
  EXPECT_EQ(zoho_status(), false);

  server_.clear_requests();
  EXPECT_TRUE(zoho_disconnect().ok()) << "nothing stored is fine";
  EXPECT_TRUE(seen().empty());

  sign_in();
  keyring_->fail_with(keyring::Failure{false, "the keyring is broken"});
  auto failed = zoho_disconnect();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text.rfind("Couldn't remove the Zoho sign-in: ", 0), 0u) << failed.error().text;
  EXPECT_TRUE(seen().empty()) << "a sign-in that stays stored is not revoked";
  keyring_->fail_with(std::nullopt);
}

TEST(ZohoPushStatus, ZohoJsonReadsByTheRecordRules) {
  parlavine::testing::TempDir dir("zoho-status");
  const std::string f = dir.path.string();
  struct Case {
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"state":"sent","detail":"d","at":"t"})", true},
      {R"({"state":"sent","detail":"d"})", false},
      {R"({"state":"sent","detail":"d","at":"t","later":1,"note_id":null})", true},
      {R"({"state":"sent","detail":"d","at":"t",})", false},
      {R"({"state":"sent","detail":"d","at":"t"} x)", false},
      {R"({"state":"sent","state":"failed","detail":"d","at":"t"})", false},
      {R"({"state":"sent","detail":"d","at":"t","note_id":5})", false},
      {R"(["sent","d",null,"t",null,"n",null])", true},
  };
  for (const Case& c : cases) {
    std::ofstream(dir.path / "zoho.json", std::ios::trunc) << c.text;
    EXPECT_EQ(read_push_status(f).has_value(), c.readable) << c.text;
  }
  PushStatus s{"failed", "line\nbreak \"q\" \xE2\x80\x94", std::nullopt, "2025-01-01T00:00:00+00:00", {}, {}, {}};
  write_push_record(f, {s});
  EXPECT_EQ(read_file(dir.path / "zoho.json"),
            "{\n  \"state\": \"failed\",\n  \"detail\": \"line\\nbreak \\\"q\\\" \xE2\x80\x94\",\n  \"candidate_name\": "
            "null,\n  \"at\": \"2025-01-01T00:00:00+00:00\",\n  \"candidate_id\": null,\n  \"note_id\": null,\n  "
            "\"attachment_id\": null\n}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "no temporary file left";
  write_push_record((dir.path / "gone").string(), {s});  // a missing folder is dropped silently
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(rfc3339_local_now(), rfc3339));
}

}  // namespace
}  // namespace parlavine::ats
