// Runs against the real keyring: start it with scripts/test-env.sh run -- <this test>.
#include "summaries/keys.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/http/http.h"
#include "platform/http/testing/stub_server.h"
#include "summaries/byok.h"
#include "summaries/endpoints.h"

namespace parlavine::summaries {
namespace {

using json = nlohmann::json;

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "no session bus: run this test under scripts/test-env.sh (it starts the keyring)";
    for (auto p : {ByokProvider::anthropic, ByokProvider::openai, ByokProvider::openai_compatible})
      ASSERT_TRUE(clear_byok_key(p).ok());
  }
};

TEST_F(KeysTest, StoreTrimsReplacesAndClears) {
  EXPECT_FALSE(has_byok_key(ByokProvider::anthropic));
  ASSERT_TRUE(set_byok_key(ByokProvider::anthropic, " \n sk-first \t").ok());
  EXPECT_TRUE(has_byok_key(ByokProvider::anthropic));
  EXPECT_EQ(read_byok_key(ByokProvider::anthropic).value(), std::optional<std::string>("sk-first"));

  for (const char* blank : {"", "   ", "\u00a0\u3000\n"}) {
    auto r = set_byok_key(ByokProvider::anthropic, blank);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "Paste an API key first");
  }
  EXPECT_EQ(read_byok_key(ByokProvider::anthropic).value(), std::optional<std::string>("sk-first"));

  ASSERT_TRUE(set_byok_key(ByokProvider::anthropic, "sk-second").ok());
  EXPECT_EQ(read_byok_key(ByokProvider::anthropic).value(), std::optional<std::string>("sk-second"));
  EXPECT_FALSE(has_byok_key(ByokProvider::openai));  // separate targets

  ASSERT_TRUE(clear_byok_key(ByokProvider::anthropic).ok());
  EXPECT_FALSE(has_byok_key(ByokProvider::anthropic));
  EXPECT_TRUE(clear_byok_key(ByokProvider::anthropic).ok());  // nothing stored: still done
}

TEST_F(KeysTest, ConnectionTestUsesTheStoredKey) {
  http::testing::StubServer server(std::filesystem::temp_directory_path() / "pv-keys-server", true);
  http::set_default_ca_file(server.ca_file());
  Endpoints e = default_endpoints();
  e.anthropic = server.base_url();
  set_endpoints(e);

  auto none = test_byok_connection(ByokProvider::anthropic, "", "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, "No Anthropic API key saved \xE2\x80\x94 add one in Settings.");
  EXPECT_TRUE(server.requests().empty());

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(set_byok_key(ByokProvider::anthropic, "sk-test").ok());
  server.set_routes({{"/v1/messages", json::array({{{"status", 200},
                                                    {"body", R"({"content":[{"type":"text","text":"OK"}]})"}}})}});
  auto ok = test_byok_connection(ByokProvider::anthropic, "", "");
  ASSERT_TRUE(ok.ok()) << ok.error().text;
  EXPECT_EQ(*ok, "Connected to Anthropic (claude-sonnet-5-5) \xE2\x80\x94 replied \xE2\x80\x9COK\xE2\x80\x9D");
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["x-api-key"], "sk-test");
  EXPECT_NE(std::string(log[0]["body"]).find("\"max_tokens\":16"), std::string::npos);
  EXPECT_NE(std::string(log[0]["body"]).find("Reply with the single word OK."), std::string::npos);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("sk-test"), std::string::npos);  // never logged

  // A long reply is cut at 40 characters, never inside a character.
  std::string reply = std::string(39, 'a') + "\xF0\x9F\x98\x80" + "tail";
  server.set_routes({{"/v1/messages",
                      json::array({{{"status", 200}, {"body", json{{"content", {{{"type", "text"}, {"text", reply}}}}}.dump()}}})}});
  auto cut = test_byok_connection(ByokProvider::anthropic, "  claude-x  ", "");
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(*cut, "Connected to Anthropic (claude-x) \xE2\x80\x94 replied \xE2\x80\x9C" + std::string(39, 'a') +
                      "\xF0\x9F\x98\x80\xE2\x80\x9D");

  // openai_compatible without a key goes without authorization; with an empty model it stops first.
  server.set_routes({{"/v1/chat/completions",
                      json::array({{{"status", 200}, {"body", R"({"choices":[{"message":{"content":"No."}}]})"}}})}});
  server.clear_requests();
  auto local = test_byok_connection(ByokProvider::openai_compatible, "llama", server.base_url() + "/v1");
  ASSERT_TRUE(local.ok()) << local.error().text;
  EXPECT_EQ(*local, "Connected to 127.0.0.1 (llama) \xE2\x80\x94 replied \xE2\x80\x9CNo.\xE2\x80\x9D");
  EXPECT_FALSE(server.requests()[0]["headers"].contains("authorization"));
  auto no_model = test_byok_connection(ByokProvider::openai_compatible, "", server.base_url() + "/v1");
  ASSERT_FALSE(no_model.ok());
  EXPECT_EQ(no_model.error().text, "Enter a model name for 127.0.0.1.");
  ASSERT_TRUE(clear_byok_key(ByokProvider::anthropic).ok());
  http::set_default_ca_file("");
}

}  // namespace
}  // namespace parlavine::summaries
