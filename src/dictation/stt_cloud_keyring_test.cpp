// A dictation transcribed by a cloud engine end to end: the key from the real keyring (scripts/test-env.sh),
// the request to a TLS stand-in, then spoken punctuation, learned fixes and the clean-up on its text.
#include <gtest/gtest.h>

#include <fstream>

#include "core/settings.h"
#include "dictation/env.h"
#include "dictation/stt.h"
#include "dictation/stt_endpoints.h"
#include "dictation/stt_keys.h"
#include "platform/http/testing/stub_server.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"
#include "transcription/testing/fake_engine.h"

namespace parlavine::dictation {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class CloudDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    store::forget_open_stores_for_tests();
    install_settings_hooks({});
    install_dictation_env({});
    set_stt_endpoints({server.base_url(), server.base_url(), server.base_url(), server.ca_file()});
    fs::create_directories(dir.path / "data");
  }
  void TearDown() override {
    (void)clear_stt_key("groq");
    set_stt_endpoints(default_stt_endpoints());
    store::forget_open_stores_for_tests();
  }
  void save(const std::string& engine) {
    Settings s = default_settings();
    s.save_location = (dir.path / "rec").string();
    s.dictation_engine = engine;
    s.dictation_language = "fr";
    s.dictation_vocabulary = "Lisbon;\nkombucha,";
    s.learned_fixes = {{"lisbun", "Lisbon"}};
    ASSERT_TRUE(persist_settings(shell, s).ok());
  }
  std::vector<std::string> pill_details() {
    std::vector<std::string> out;
    for (const auto& e : shell.events())
      if (e.name == "dictation-state") out.push_back(e.payload.at("detail"));
    return out;
  }

  transcription::testing::TempDir dir{"dictation-cloud"};
  shell::FakeShell shell{dir.path / ""};
  http::testing::StubServer server{fs::temp_directory_path() / "pv-stt-cloud-keyring", true};
  const std::vector<float> audio = std::vector<float>(5 * 16000, 0.1f);
};

TEST_F(CloudDictation, GroqTextGetsPunctuationFixesAndCleanUp) {
  save("groq");
  ASSERT_TRUE(set_stt_key("groq", "  sk-groq-test \n").ok());
  EXPECT_EQ(has_stt_key("groq"), true);
  server.set_routes({{"/openai/v1/audio/transcriptions",
                      json::array({{{"body", R"({"text":" um send it to ana forward slash bob new line thanks lisbun ."})"}}})}});
  auto text = transcribe_dictation(shell, audio);
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_EQ(text.value(), "Send it to ana/bob\nThanks Lisbon.");
  EXPECT_EQ(pill_details(), std::vector<std::string>{"Writing… (Groq)"});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer sk-groq-test");
  std::vector<std::string> parts;
  for (const json& p : requests[0]["parts"]) parts.push_back(std::string(p["name"]) + "=" + std::string(p["name"] == "file" ? "" : p["text"]));
  EXPECT_EQ(parts, (std::vector<std::string>{"file=", "model=whisper-large-v3-turbo", "response_format=json",
                                             "language=fr", "prompt=Lisbon, kombucha."}));
  // The key went nowhere else: not into the settings file.
  std::ifstream in(dir.path / "data" / "settings.json");
  std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored.find("sk-groq-test"), std::string::npos);
}

TEST_F(CloudDictation, NoKeySaved) {
  save("groq");
  ASSERT_TRUE(clear_stt_key("groq").ok());
  EXPECT_EQ(has_stt_key("groq"), false);
  auto text = transcribe_dictation(shell, audio);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text, "No Groq key saved: add it in Settings → Dictation.");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace parlavine::dictation
