// The connector's pure parts: its records and their readers, the addresses it derives, the redirect's query,
// the browser page, the note and the attachment name.
#include <gtest/gtest.h>

#include "ats/filing.h"
#include "ats/push.h"
#include "ats/recruit.h"
#include "ats/signin.h"
#include "ats/tokens.h"
#include "ats/zoho.h"
#include "ats/zoho_hosts.h"
#include "base/testing/temp_files.h"

namespace parlavine::ats {
namespace {

TEST(ZohoRecords, StoredAuthIsWrittenCompactWithoutAnAbsentServer) {
  EXPECT_EQ(stored_auth_text({"r", std::nullopt}), R"({"refresh_token":"r"})");
  EXPECT_EQ(stored_auth_text({"r\"1", "https://accounts.zoho.com"}),
            R"({"refresh_token":"r\"1","accounts_server":"https://accounts.zoho.com"})");
  auto back = read_stored_auth(stored_auth_text({"r", "https://accounts.zoho.in"}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->accounts_server, "https://accounts.zoho.in");
}

TEST(ZohoRecords, TokenResponsesReadByTheRecordRules) {
  struct Case {
    const char* body;
    bool readable;
    std::optional<std::string> access_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {R"({"access_token":"a","expires_in":3600})", true, "a", 3600, std::nullopt},
      {R"( {"error":"invalid_code","later":{"x":[1]}} )", true, std::nullopt, std::nullopt, "invalid_code"},
      {R"({"access_token":null,"expires_in":null})", true, std::nullopt, std::nullopt, std::nullopt},
      {"{}", true, std::nullopt, std::nullopt, std::nullopt},
      {R"(["a","r",5,"e"])", true, "a", 5, "e"},
      {R"(["a","r",5])", false, {}, {}, {}},
      {R"({"access_token":"a","expires_in":"3600"})", false, {}, {}, {}},
      {R"({"access_token":"a","expires_in":-1})", false, {}, {}, {}},
      {R"({"access_token":"a","expires_in":1.5})", false, {}, {}, {}},
      {R"({"access_token":"a","access_token":"b"})", false, {}, {}, {}},
      {R"({"access_token":"a"} x)", false, {}, {}, {}},
      {"<html>502</html>", false, {}, {}, {}},
      {"", false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto reply = zoho::read_token_response(c.body);
    ASSERT_EQ(reply.has_value(), c.readable) << c.body;
    if (!reply) continue;
    EXPECT_EQ(reply->access_token, c.access_token) << c.body;
    EXPECT_EQ(reply->expires_in, c.expires_in) << c.body;
    EXPECT_EQ(reply->error, c.error) << c.body;
  }
}

TEST(ZohoRecords, TokenValidityLeavesAMinuteAndNeverOverflows) {
  using std::chrono::seconds;
  EXPECT_EQ(token_validity(3600), seconds(3540));
  EXPECT_EQ(token_validity(std::nullopt), seconds(3540));
  EXPECT_EQ(token_validity(60), seconds(0));
  EXPECT_EQ(token_validity(30), seconds(0));
  EXPECT_EQ(token_validity(61), seconds(1));
  EXPECT_EQ(token_validity(UINT64_MAX), seconds(365LL * 24 * 3600));
  cache_zoho_token("huge", UINT64_MAX);
  EXPECT_EQ(cached_zoho_token(), "huge");
  cache_zoho_token("short", 30);
  EXPECT_EQ(cached_zoho_token(), std::nullopt) << "a token of 60 s or less is stored already expired";
  cache_zoho_token("t", std::nullopt);
  clear_zoho_token();
  EXPECT_EQ(cached_zoho_token(), std::nullopt);
}

TEST(ZohoRecords, RecruitBaseFollowsTheAccountsServer) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"https://accounts.zoho.com", "https://recruit.zoho.com/recruit/v2"},
      {"https://accounts.zoho.com.au///", "https://recruit.zoho.com.au/recruit/v2"},
      {"https://accounts.x.com/://accounts.y", "https://recruit.x.com/://accounts.y/recruit/v2"},
      {"https://eu.zoho.example", "https://eu.zoho.example/recruit/v2"},
      {std::nullopt, "https://recruit.zoho.eu/recruit/v2"},
  };
  for (const auto& [server, base] : cases) EXPECT_EQ(recruit_api_base_for(server), base) << server.value_or("none");
  EXPECT_EQ(std::string(kDefaultRecruitApiBase).size(), 34u);
  EXPECT_EQ(default_zoho_hosts().default_accounts_server.size(), 24u);
}

TEST(ZohoRecords, SearchAnswersReadByTheRecordRules) {
  struct Case {
    const char* body;
    bool readable;
    std::size_t count;
  };
  const Case cases[] = {
      {R"({"data":[]})", true, 0},
      {R"({"info":{"count":0}})", true, 0},
      {R"({"data":[{"id":"1","First_Name":"Jane","Email":"j@x"},{"id":"2"}]})", true, 2},
      {R"({"data":[["1","Jane",null]]})", true, 1},
      {R"({"data":[{"id":1}]})", false, 0},
      {R"({"data":[{"First_Name":"Jane"}]})", false, 0},
      {R"({"data":{"id":"1"}})", false, 0},
      {R"({"data":[{"id":"1","id":"2"}]})", false, 0},
      {"not json", false, 0},
  };
  for (const Case& c : cases) {
    auto found = read_search_response(c.body);
    ASSERT_EQ(found.has_value(), c.readable) << c.body;
    if (found) EXPECT_EQ(found->data.size(), c.count) << c.body;
  }
  auto one = read_search_response(R"({"data":[{"id":"1"}]})");
  EXPECT_FALSE(one->data[0].First_Name);
  EXPECT_FALSE(one->data[0].Last_Name);
}

TEST(ZohoRecords, AccountsServersMustBeZohosOwnOverHttps) {
  const std::pair<const char*, bool> cases[] = {
      {"https://accounts.zoho.com", true},
      {"https://accounts.zoho.eu/", true},
      {"HTTPS://Accounts.Zoho.COM.AU", true},
      {"https://accounts.zohocloud.ca:443", true},
      {"http://accounts.zoho.com", false},
      {"https://accounts.zoho.com.evil.example", false},
      {"https://evil.example/accounts.zoho.com", false},
      {"https://accounts.zoho.com@evil.example", false},
      {"https://accounts.zoho.com/path", false},
      {"https://accounts.zoho.com?x=1", false},
      {"https://accounts.zoho.com:x", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [server, allowed] : cases) EXPECT_EQ(is_allowed_accounts_server(server), allowed) << server;
  EXPECT_EQ(parse_host_list(" A.example, ,b.example,"), (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(ZohoRedirect, QueryPairsKeepEmptyPiecesAndDecodeValuesOnly) {
  EXPECT_EQ(query_pairs(""), (std::vector<QueryPair>{{"", ""}}));
  EXPECT_EQ(query_pairs("a=1&b&"), (std::vector<QueryPair>{{"a", "1"}, {"b", ""}, {"", ""}}));
  EXPECT_EQ(query_pairs("error=a+b%2Bc&c%6Fde=x=y"),
            (std::vector<QueryPair>{{"error", "a b+c"}, {"c%6Fde", "x=y"}}));
  const auto pairs = query_pairs("state=1&state=2");
  EXPECT_EQ(query_value(pairs, "state"), "1");
  EXPECT_EQ(query_value(pairs, "STATE"), std::nullopt);
}

TEST(ZohoRedirect, TheRedirectIsJudgedStateFirst) {
  const std::string s = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string query;
    std::optional<std::string> code;
    std::string text;  // the message, or the accounts server of an approved sign-in
  };
  const Case cases[] = {
      {"error=x", std::nullopt, "The answer from Zoho didn't match this sign-in. Click Connect to try again."},
      {"state=wrong&code=c", std::nullopt,
       "The answer from Zoho didn't match this sign-in. Click Connect to try again."},
      {"state=" + s + "&error=access_denied", std::nullopt, "Access was declined in Zoho."},
      {"state=" + s + "&error=", std::nullopt, "Zoho sign-in failed ()."},
      {"state=" + s + "&error=a+b&code=c", std::nullopt, "Zoho sign-in failed (a b)."},
      {"state=" + s, std::nullopt, "Zoho didn't return a sign-in. Click Connect to try again."},
      {"state=" + s + "&state=x&code=", "", "https://accounts.zoho.eu"},
      {"code=c&state=" + s + "&accounts-server=https%3A%2F%2Faccounts.zoho.com", "c", "https://accounts.zoho.com"},
      {"code=c&state=" + s + "&accounts-server=https%3A%2F%2Fevil.example", std::nullopt,
       "Zoho named an accounts server that isn't one of Zoho's (https://evil.example). Nothing was saved. Click "
       "Connect to try again."},
      {"code=c&state=" + s + "&accounts-server=", std::nullopt,
       "Zoho named an accounts server that isn't one of Zoho's (). Nothing was saved. Click Connect to try again."},
  };
  for (const Case& c : cases) {
    const RedirectVerdict v = judge_redirect(query_pairs(c.query), s);
    EXPECT_EQ(v.code, c.code) << c.query;
    EXPECT_EQ(v.code ? v.accounts_server : v.message, c.text) << c.query;
  }
}

TEST(ZohoRedirect, TheAnswerPageCarriesTheEscapedMessage) {
  auto body_of = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
  const std::string connected = answer_page(kConnectedText);
  EXPECT_EQ(connected.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 287\r\n"
                            "Connection: close\r\n\r\n<!doctype html>", 0), 0u);
  EXPECT_EQ(body_of(connected).size(), 287u);
  EXPECT_EQ(body_of(answer_page("Access was declined in Zoho.")).size(), 235u);
  EXPECT_NE(answer_page("Zoho sign-in failed (<b>&).").find("<p>Zoho sign-in failed (&lt;b&gt;&amp;).</p></body>"),
            std::string::npos);
}

TEST(ZohoNote, SummaryLinesBecomePlainNoteText) {
  const std::pair<const char*, const char*> lines[] = {
      {"## Key points  ", "Key points"}, {"#", ""},          {"  # not a heading", "  # not a heading"},
      {"# **bold** title", "**bold** title"}, {"***x** y", "*x y"}, {"\t- **Hire** \xE2\x80\x83", "\t- Hire"},
  };
  for (const auto& [line, plain] : lines) EXPECT_EQ(plain_summary_line(line), plain) << line;

  const std::string closing = "Full transcript attached. Recorded with YAVO Parlavine.";
  const std::pair<std::string, std::string> summaries[] = {
      {"", closing},
      {" \n\n  \n", "\n\n" + closing},
      {"# Title\r\nText\n\n", "Title\nText\n\n\n" + closing},
      {"Text", "Text\n\n" + closing},
  };
  for (const auto& [summary, content] : summaries) EXPECT_EQ(note_content(summary), content) << summary;
}

TEST(ZohoNote, TheNoteBodyIsCompactInKeyOrder) {
  EXPECT_EQ(note_body("a\n\"b\" \xE2\x80\x94", "Interview notes \xE2\x80\x94 Interview", "c1"),
            "{\"data\":[{\"Note_Content\":\"a\\n\\\"b\\\" \xE2\x80\x94\",\"Note_Title\":\"Interview notes "
            "\xE2\x80\x94 Interview\",\"Parent_Id\":\"c1\",\"se_module\":\"Candidates\"}]}");
}

TEST(ZohoNote, TheAttachmentIsNamedAfterTheFolderDate) {
  const std::pair<const char*, const char*> cases[] = {
      {"/r/2025-03-14 09.05 AM Teams call", "Transcript 2025-03-14.txt"},
      {"/r/2025-03-14/", "Transcript 2025-03-14.txt"},
      {"/r/short", "Transcript interview.txt"},
      {"/r/123456789\xC3\xA9", "Transcript interview.txt"},
      {"/r/12345678\xC3\xA9x", "Transcript 12345678\xC3\xA9.txt"},
      {"/r/2025-03-14\xFF", "Transcript interview.txt"},
  };
  for (const auto& [folder, name] : cases) EXPECT_EQ(transcript_file_name(folder), name) << folder;
}

TEST(ZohoNote, CreatedIdsComeFromDataDetailsId) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"data":[{"code":"SUCCESS","details":{"id":"n1"}}]})", "n1"},
      {R"({"data":[{"details":{"id":5}}]})", std::nullopt},
      {R"({"data":[]})", std::nullopt},
      {R"({"data":{"details":{"id":"x"}}})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, id] : cases) EXPECT_EQ(created_record_id(body), id) << body;
}

}  // namespace
}  // namespace parlavine::ats
