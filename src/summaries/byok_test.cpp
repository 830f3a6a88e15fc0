#include "summaries/byok.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/http/http.h"
#include "platform/http/testing/stub_server.h"
#include "summaries/endpoints.h"

namespace parlavine::summaries {
namespace {

using http::testing::StubServer;
using json = nlohmann::json;

class ByokChatTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new StubServer(std::filesystem::temp_directory_path() / "pv-byok-server", true);
    http::set_default_ca_file(server_->ca_file());
    Endpoints e = default_endpoints();
    e.anthropic = server_->base_url() + "/anthropic";
    e.gemini = server_->base_url() + "/gemini";
    e.mistral = server_->base_url() + "/mistral";
    set_endpoints(e);
  }
  static void TearDownTestSuite() {
    delete server_;
    http::set_default_ca_file("");
  }
  void SetUp() override { server_->clear_requests(); }

  static json reply(int status, std::string body) { return json::array({{{"status", status}, {"body", body}}}); }

  static StubServer* server_;
};
StubServer* ByokChatTest::server_ = nullptr;

TEST_F(ByokChatTest, ThreeRequestForms) {
  server_->set_routes({{"/anthropic/v1/messages",
                        reply(200, R"({"content":[{"type":"thinking","thinking":"x"},{"type":"text","text":"Hel"},)"
                                   R"({"type":"text","text":"lo"}]})")},
                       {"/gemini/v1beta/models/a%2Fb%3Fc:generateContent",
                        reply(200, R"({"candidates":[{"content":{"parts":[{"text":"G"},{"x":1},{"text":"em"}]}}]})")},
                       {"/v1/chat/completions", reply(200, R"({"choices":[{"message":{"content":" <think>r</think>OK "}}]})")}});
  auto a = byok_chat(byok_config(ByokProvider::anthropic, "", ""), "k-ant", "Say hi", 8192, 30);
  ASSERT_TRUE(a.ok()) << a.error().text;
  EXPECT_EQ(*a, "Hello");
  auto g = byok_chat(byok_config(ByokProvider::gemini, "a/b?c", ""), "k-gem", "Say hi", 16, 30);
  ASSERT_TRUE(g.ok()) << g.error().text;
  EXPECT_EQ(*g, "Gem");
  auto o = byok_chat(byok_config(ByokProvider::openai_compatible, " m1 ", " " + server_->base_url() + "/v1/ \n"),
                     std::nullopt, "Say hi", 16, 30);
  ASSERT_TRUE(o.ok()) << o.error().text;
  EXPECT_EQ(*o, "OK");
  auto e = byok_chat(byok_config(ByokProvider::openai_compatible, "m1", server_->base_url() + "/v1/chat/completions//"),
                     std::string(), "p", 16, 30);
  ASSERT_TRUE(e.ok());

  auto log = server_->requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["headers"]["x-api-key"], "k-ant");
  EXPECT_EQ(log[0]["headers"]["anthropic-version"], "2023-06-01");
  EXPECT_EQ(log[0]["body"],
            R"({"max_tokens":8192,"messages":[{"content":"Say hi","role":"user"}],"model":"claude-sonnet-5-5"})");
  EXPECT_EQ(log[1]["headers"]["x-goog-api-key"], "k-gem");
  EXPECT_EQ(log[1]["body"],
            R"({"contents":[{"parts":[{"text":"Say hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":16}})");
  EXPECT_FALSE(log[2]["headers"].contains("authorization"));
  EXPECT_EQ(log[2]["body"], R"({"messages":[{"content":"Say hi","role":"user"}],"model":"m1"})");
  EXPECT_EQ(log[3]["headers"]["authorization"], "Bearer ");  // the empty stored key
}

TEST_F(ByokChatTest, StatusAndReplyFailures) {
  std::string html = "<html>" + std::string(400, 'x') + "</html>";
  struct Case {
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {403, R"({"error":{"message":"  bad key  "}})", "API key rejected by Anthropic (HTTP 403): bad key"},
      {500, "", "Anthropic is having problems right now (HTTP 500)"},
      {502, html, "Anthropic is having problems right now (HTTP 502): " + html.substr(0, 300)},
      {404, R"({"error":{"message":7}})",
       "Anthropic couldn't find that model or endpoint \xE2\x80\x94 check the model name (HTTP 404): "
       R"({"error":{"message":7}})"},
      {429, "", "Anthropic rate limit or quota reached (HTTP 429)"},
      {422, "", "Anthropic rejected the request (HTTP 422)"},
      {402, "", "Anthropic rejected the request (HTTP 402)"},
      {302, "", "Anthropic rejected the request (HTTP 302)"},  // redirects are not followed
      {200, "plain text", "Anthropic returned a response that isn't JSON"},
      {200, "{}", "Anthropic returned an empty response"},
      {200, R"({"content":[{"type":"text","text":"<think>only</think>"}]})", "Anthropic returned an empty response"},
  };
  for (const auto& c : cases) {
    server_->set_routes({{"/anthropic/v1/messages",
                          json::array({{{"status", c.status}, {"body", c.body}, {"headers", {{"Location", "/x"}}}}})}});
    auto r = byok_chat(byok_config(ByokProvider::anthropic, "", ""), "k", "p", 16, 30);
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().text, c.expected);
  }
  // Bytes that are not UTF-8 in an error page still give a detail.
  auto bad = std::filesystem::temp_directory_path() / "pv-byok-bad-bytes.txt";
  { std::ofstream(bad) << "bad \xff byte"; }
  server_->set_routes({{"/anthropic/v1/messages", json::array({{{"status", 400}, {"file", bad.string()}}})}});
  auto b = byok_chat(byok_config(ByokProvider::anthropic, "", ""), "k", "p", 16, 30);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text, "Anthropic rejected the request (HTTP 400): bad \xEF\xBF\xBD byte");

  server_->set_routes({{"/gemini/v1beta/models/gemini-3.8-flash:generateContent",
                        reply(200, R"({"promptFeedback":{"blockReason":"SAFETY"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})")}});
  auto g = byok_chat(byok_config(ByokProvider::gemini, "", ""), "k", "p", 16, 30);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().text, "Google Gemini refused the transcript (blocked: SAFETY)");
}

TEST_F(ByokChatTest, ChecksBeforeAnyRequest) {
  const std::string base_msg =
      "Enter the server's base URL, e.g. https://api.mistral.ai/v1 or http://localhost:11434/v1";
  struct Case {
    ByokProvider provider;
    std::string model, base;
    std::optional<std::string> key;
    std::string expected;
  } cases[] = {
      {ByokProvider::anthropic, "", "", std::nullopt, "No Anthropic API key saved \xE2\x80\x94 add one in Settings."},
      {ByokProvider::openai_compatible, "", "https://x.example/v1", std::nullopt,
       "Enter a model name for x.example."},
      {ByokProvider::openai_compatible, "m", "", std::nullopt, base_msg},
      {ByokProvider::openai_compatible, "m", "x.example/v1", std::nullopt, base_msg},
      {ByokProvider::openai_compatible, "m", "HTTPS://x.example/v1", std::nullopt, base_msg},
      {ByokProvider::openai_compatible, "m", "http://", std::nullopt, base_msg},
      {ByokProvider::openai_compatible, "m", "http://models.example.com/v1", "k",
       "Use an https:// address for models.example.com: plain http is only allowed for a server on this computer "
       "or your local network."},
  };
  for (const auto& c : cases) {
    auto r = byok_chat(byok_config(c.provider, c.model, c.base), c.key, "p", 16, 30);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.expected);
  }
  EXPECT_TRUE(server_->requests().empty());
  auto down = byok_chat(byok_config(ByokProvider::openai_compatible, "m", "http://127.0.0.1:1/v1"), std::nullopt, "p",
                        16, 30);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().text.rfind("Couldn't reach 127.0.0.1: ", 0), 0u) << down.error().text;
}

TEST(ByokConfig, ModelsBaseUrlsAndLabels) {
  EXPECT_EQ(byok_config(ByokProvider::anthropic, "", "").model, "claude-sonnet-5-5");
  EXPECT_EQ(byok_config(ByokProvider::mistral, "   ", "").model, "mistral-medium-latest");
  EXPECT_EQ(byok_config(ByokProvider::openai, "  my-model  ", "").model, "my-model");
  EXPECT_EQ(byok_config(ByokProvider::openai_compatible, "", "").model, "");
  EXPECT_EQ(byok_config(ByokProvider::gemini, "", " \nhttps://g.example\n ").base_url, "https://g.example");
  struct Case {
    const char* base;
    const char* label;
  } labels[] = {
      {"http://192.168.1.20:8080/v1", "192.168.1.20"},
      {"https://API.Example.COM/v1", "api.example.com"},
      {"http://[::1]:11434/v1", "[::1]"},
      {"https://bücher.example/v1", "xn--bcher-kva.example"},
      {"", "your custom endpoint"},
      {"localhost:11434", "your custom endpoint"},
  };
  for (const auto& c : labels)
    EXPECT_EQ(provider_label(byok_config(ByokProvider::openai_compatible, "m", c.base)), c.label) << c.base;
  EXPECT_EQ(provider_label(byok_config(ByokProvider::qwen, "", "https://x.example")), "Alibaba Cloud (Qwen)");
  EXPECT_EQ(provider_info(ByokProvider::openai_compatible).target, "byok-openai-compatible");
  EXPECT_EQ(provider_info(ByokProvider::openai).target, "byok-openai");
}

}  // namespace
}  // namespace parlavine::summaries
