// The cloud speech-to-text engines against a TLS stand-in with the test CA: the request each engine sends,
// the answers it reads and the texts of its failures; the in-memory WAV and the time-out rule.
#include "dictation/stt_cloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dictation/stt_endpoints.h"
#include "platform/http/testing/stub_server.h"

namespace parlavine::dictation {
namespace {

using http::testing::StubServer;
using json = nlohmann::json;

int16_t sample_at(const std::string& wav, size_t i) {
  return static_cast<int16_t>(static_cast<uint8_t>(wav[44 + 2 * i]) | (static_cast<uint8_t>(wav[45 + 2 * i]) << 8));
}

TEST(DictationWav, HeaderAndSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {1.5f, -1.5f, 0.5f, -0.5f, nan, inf, -inf, 0.0f, 1.0f, -1.0f};
  const std::vector<int16_t> out = {32767, -32767, 16383, -16383, 0, 32767, -32767, 0, 32767, -32767};
  std::string wav = dictation_wav(in);
  ASSERT_EQ(wav.size(), 44 + 2 * in.size());
  // RIFF size, "fmt " of 16 bytes: PCM, mono, 16000 Hz, 32000 B/s, align 2, 16 bits; data size.
  const std::string head = std::string("RIFF") + std::string("\x38\x00\x00\x00", 4) + "WAVEfmt " +
                           std::string("\x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00", 20) +
                           "data" + std::string("\x14\x00\x00\x00", 4);
  EXPECT_EQ(wav.substr(0, 44), head);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(sample_at(wav, i), out[i]) << i;
}

TEST(CloudTimeout, GrowsWithTheAudio) {
  struct Case {
    double seconds;
    long ms;
  } cases[] = {{0, 30'000}, {4.99, 30'000}, {5, 31'000}, {12, 32'000}, {60, 42'000}, {300, 90'000}};
  for (const Case& c : cases)
    EXPECT_EQ(cloud_timeout_ms(static_cast<size_t>(c.seconds * 16000)), c.ms) << c.seconds;
}

class CloudEngines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new StubServer(std::filesystem::temp_directory_path() / "pv-stt-cloud-server", true);
    const std::string base = server_->base_url();
    set_stt_endpoints({base + "/oa", base + "/gq", base + "/mi", server_->ca_file()});
  }
  static void TearDownTestSuite() {
    delete server_;
    set_stt_endpoints(default_stt_endpoints());
  }
  void SetUp() override { server_->clear_requests(); }

  static json reply(int status, const std::string& body) { return json::array({{{"status", status}, {"body", body}}}); }
  static void answer(const std::string& path, int status, const std::string& body) {
    server_->set_routes({{path, reply(status, body)}});
  }

  static StubServer* server_;
  const std::vector<float> audio = std::vector<float>(8000, 0.25f);
};
StubServer* CloudEngines::server_ = nullptr;

TEST_F(CloudEngines, RequestOfEachEngine) {
  struct Case {
    const char* engine;
    const char* path;
    const char* model;
    std::string language;
    std::optional<std::string> hint;
    std::vector<std::string> parts;
  } cases[] = {
      {"openai", "/oa/v1/audio/transcriptions", "gpt-4o-transcribe", "fr", "Lisbon, kombucha.",
       {"file", "model", "response_format", "language", "prompt"}},
      {"groq", "/gq/openai/v1/audio/transcriptions", "whisper-large-v3-turbo", "auto", "Lisbon.",
       {"file", "model", "response_format", "prompt"}},
      {"groq", "/gq/openai/v1/audio/transcriptions", "whisper-large-v3-turbo", "en", std::nullopt,
       {"file", "model", "response_format", "language"}},
      {"mistral", "/mi/v1/audio/transcriptions", "voxtral-mini-latest", "en", "Lisbon.",
       {"file", "model", "response_format", "language"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + c.language);
    server_->clear_requests();
    answer(c.path, 200, R"({"text":" hello ","x":1})");
    auto text = transcribe_cloud(*find_cloud_engine(c.engine), "sk-test", audio, c.language, c.hint);
    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(text.value(), "hello");
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const json& r = requests[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], c.path);
    EXPECT_EQ(r["headers"]["authorization"], "Bearer sk-test");
    ASSERT_TRUE(r["parts"].is_array());
    std::vector<std::string> names;
    for (const json& p : r["parts"]) names.push_back(p["name"]);
    EXPECT_EQ(names, c.parts);
    const json& file = r["parts"][0];
    EXPECT_EQ(file["filename"], "dictation.wav");
    EXPECT_EQ(file["content_type"], "audio/wav");
    EXPECT_EQ(file["size"], 44 + 16000);
    EXPECT_EQ(std::string(file["head_hex"]).substr(0, 88),
              "52494646" "a43e0000" "57415645" "666d7420" "10000000" "0100" "0100" "803e0000" "007d0000"
              "0200" "1000" "64617461" "803e0000");
    EXPECT_EQ(r["parts"][1]["text"], c.model);
    EXPECT_EQ(r["parts"][2]["text"], "json");
    for (const json& p : r["parts"]) {
      if (p["name"] == "language") EXPECT_EQ(p["text"], c.language);
      if (p["name"] == "prompt") EXPECT_EQ(p["text"], *c.hint);
    }
  }
}

TEST_F(CloudEngines, AnswersAndFailures) {
  // 500 characters of which the 200th is a two-byte letter: the detail ends after it, never inside it.
  const std::string long_body = std::string(199, 'a') + "é" + std::string(300, 'b');
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string text;
  } cases[] = {
      {200, R"({"text":"  hello  "})", true, "hello"},
      {200, R"(["one element"])", true, "one element"},
      {200, R"({"text":"   "})", true, ""},
      {201, R"({"text":"created"})", true, "created"},
      {200, R"({"result":"no text"})", false, "error decoding response body"},
      {200, "not json", false, "error decoding response body"},
      {200, R"(["a","b"])", false, "error decoding response body"},
      {401, "{}", false, "Groq refused the key: check it in Settings → Dictation."},
      {403, "{}", false, "Groq refused the key: check it in Settings → Dictation."},
      {429, "{}", false, "Groq: rate limit or credit reached."},
      {404, long_body, false, "Groq error (404 Not Found): " + std::string(199, 'a') + "é"},
      {500, " down ", false, "Groq error (500 Internal Server Error):  down "},
      {599, "", false, "Groq error (599 <unknown status code>): "},
  };
  const CloudEngine& groq = *find_cloud_engine("groq");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 30));
    answer("/gq/openai/v1/audio/transcriptions", c.status, c.body);
    auto text = transcribe_cloud(groq, "k", audio, "auto", std::nullopt);
    ASSERT_EQ(text.ok(), c.ok) << (text.ok() ? text.value() : text.error().text);
    EXPECT_EQ(c.ok ? text.value() : text.error().text, c.text);
  }
}

TEST_F(CloudEngines, UnreachableOrPlainHttpBase) {
  const SttEndpoints saved = stt_endpoints();
  for (const std::string base : {std::string("https://127.0.0.1:1"), "http" + server_->base_url().substr(5)}) {
    set_stt_endpoints({base, base, base, saved.ca_file});
    auto text = transcribe_cloud(*find_cloud_engine("mistral"), "k", audio, "en", std::nullopt);
    ASSERT_FALSE(text.ok()) << base;
    EXPECT_EQ(text.error().text, "Couldn't reach Mistral. Check your internet connection.");
  }
  set_stt_endpoints(saved);
  EXPECT_TRUE(server_->requests().empty());  // the key never went out in the clear
}

TEST(CloudEngineTable, NamesAreExact) {
  EXPECT_NE(find_cloud_engine("openai"), nullptr);
  EXPECT_EQ(find_cloud_engine("Groq"), nullptr);
  EXPECT_EQ(find_cloud_engine("local"), nullptr);
  EXPECT_EQ(find_cloud_engine(""), nullptr);
  EXPECT_FALSE(find_cloud_engine("mistral")->sends_prompt);
}

}  // namespace
}  // namespace parlavine::dictation
