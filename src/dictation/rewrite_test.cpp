// The polish step: the clean-up modes, a provider rewrite through a TLS stand-in, the local rewrite on a
// tiny random model at the summary model's exact size, and each rewrite failure falling back to the
// clean-up with its log line. Needs the keyring of scripts/test-env.sh (provider keys are read from it).
#include "dictation/rewrite.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/settings.h"
#include "dictation/cleanup.h"
#include "dictation/env.h"
#include "models/model_files.h"
#include "models/model_hosts.h"
#include "platform/http/http.h"
#include "platform/http/testing/stub_server.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"
#include "summaries/local_llm.h"
#include "transcription/testing/fake_engine.h"

namespace parlavine::dictation {
namespace {

namespace fs = std::filesystem;
using http::testing::StubServer;
using json = nlohmann::json;

constexpr const char* kText = "um so dear sam , the <div> goes -> there .";
constexpr const char* kFallback = "dictation AI polish failed, using basic clean-up: ";

TEST(PolishPrompt, TextAndFraming) {
  EXPECT_EQ(POLISH_PROMPT.size(), 705u);
  EXPECT_EQ(POLISH_PROMPT.find("symbols (/, \\, _, &)") != std::string_view::npos, true);
  EXPECT_EQ(polish_prompt("hi"), std::string(POLISH_PROMPT) + "\n\n<<<\nhi\n>>>");
}

TEST(RewriteMarkers, OnlyTheMarkersGo) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<<<Dear Sam>>>", "Dear Sam"},
      {" <<<\nDear Sam\n>>> ", "Dear Sam"},
      {"<div> goes -> there", "<div> goes -> there"},
      {"a <b>", "a <b>"},
      {"<<< >>>", ""},
      {"<<<>>>", ""},
      {"<< hi >>", "<< hi >>"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_rewrite_markers(c.in), c.out) << c.in;
}

class Rewrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new StubServer(fs::temp_directory_path() / "pv-rewrite-server", true);
    http::set_default_ca_file(server_->ca_file());
    models::set_model_hosts({server_->base_url(), server_->base_url()});
  }
  static void TearDownTestSuite() {
    delete server_;
    http::set_default_ca_file("");
    models::set_model_hosts(models::default_model_hosts());
  }
  void SetUp() override {
    store::forget_open_stores_for_tests();
    install_settings_hooks({});
    install_dictation_env({});
    server_->clear_requests();
    fs::create_directories(dir.path / "data" / "models");
    settings = default_settings();
    settings.byok_base_url = server_->base_url() + "/v1";
  }
  void TearDown() override { store::forget_open_stores_for_tests(); }

  // The polished text and what went to standard error meanwhile.
  std::pair<std::string, std::string> polish(const std::string& text = kText) {
    ::testing::internal::CaptureStderr();
    std::string out = polish_dictation(shell, settings, text);
    return {out, ::testing::internal::GetCapturedStderr()};
  }
  void use_provider(const std::string& mode, const std::string& model) {
    settings.dictation_polish = mode;
    if (mode == "byo") {
      settings.dictation_byok_provider = ByokProvider::openai_compatible;
      settings.dictation_byok_model = model;
    } else {
      settings.privacy_mode = PrivacyMode::byo_api;
      settings.byok_provider = ByokProvider::openai_compatible;
      settings.byok_model = model;
    }
  }
  static void answer(int status, const std::string& content) {
    json body = {{"choices", {{{"message", {{"content", content}}}}}}};
    server_->set_routes({{"/v1/chat/completions", json::array({{{"status", status}, {"body", body.dump()}}})}});
  }
  fs::path summary_model() const { return dir.path / "data" / "models" / models::kSummaryModelName; }
  std::string last_pill_detail() {
    std::string detail;
    for (const auto& e : shell.events())
      if (e.name == "dictation-state") detail = e.payload.at("detail");
    return detail;
  }

  static StubServer* server_;
  transcription::testing::TempDir dir{"dictation-rewrite"};
  shell::FakeShell shell{dir.path / ""};
  Settings settings;
};
StubServer* Rewrite::server_ = nullptr;

TEST_F(Rewrite, CleanUpModesNeverCallAModel) {
  for (const char* mode : {"basic", "Basic", "anything", ""}) {
    settings.dictation_polish = mode;
    EXPECT_EQ(polish().first, basic_cleanup(kText)) << mode;
  }
  settings.dictation_polish = "off";
  EXPECT_EQ(polish(" um  hi , ").first, " um  hi , ");
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Rewrite, ProviderAnswerIsPasted) {
  struct Case {
    const char* mode;
    const char* model;
  } cases[] = {{"byo", "dictation-model"}, {"ai", "summary-model"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    server_->clear_requests();
    use_provider(c.mode, c.model);
    answer(200, "<<<So, dear Sam, the <div> goes -> there.>>>");
    auto [out, log] = polish();
    EXPECT_EQ(out, "So, dear Sam, the <div> goes -> there.");
    EXPECT_EQ(log.find(kFallback), std::string::npos) << log;
    EXPECT_EQ(last_pill_detail(), "Putting it in shape…");
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    json sent = json::parse(std::string(requests[0]["body"]));
    EXPECT_EQ(sent["model"], c.model);
    EXPECT_EQ(sent["messages"][0]["content"], polish_prompt(kText));
  }
}

TEST_F(Rewrite, FailuresFallBackToTheCleanUp) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string cause;  // found in the log line after the fallback text
  } cases[] = {
      {"provider error", [&] { use_provider("byo", "m"); answer(500, "x"); }, ""},
      {"empty answer", [&] { use_provider("byo", "m"); answer(200, " <<< >>> "); }, "the AI returned nothing"},
      {"model missing", [&] { settings.dictation_polish = "local_ai"; }, "the local AI model isn't downloaded"},
      {"ai without byo_api",
       [&] {
         settings.dictation_polish = "ai";
         settings.privacy_mode = PrivacyMode::local_llm;
       },
       "the local AI model isn't downloaded"},
      {"model of the wrong size",
       [&] {
         settings.dictation_polish = "local_ai";
         std::ofstream(summary_model()) << "partial";
       },
       "the local AI model isn't downloaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->clear_requests();
    settings = default_settings();
    settings.byok_base_url = server_->base_url() + "/v1";
    c.arrange();
    auto [out, log] = polish();
    EXPECT_EQ(out, basic_cleanup(kText));
    EXPECT_NE(log.find(kFallback + c.cause), std::string::npos) << log;
  }
  // The wrong-sized file was left alone: nothing was downloaded.
  EXPECT_EQ(fs::file_size(summary_model()), 7u);
  for (const json& r : server_->requests()) EXPECT_NE(r["method"], "GET") << r["path"];
}

TEST_F(Rewrite, LocalModelAtTheExactSize) {
  // The tiny random model padded with zeros to the summary model's size: the size check passes, no download.
  fs::copy_file(PARLAVINE_FIXTURES_DIR "/chat-tiny-random.gguf", summary_model());
  fs::resize_file(summary_model(), models::summary_model_file().size_bytes);
  settings.dictation_polish = "local_ai";
  auto [out, log] = polish("hello there");
  EXPECT_EQ(log.find(kFallback), std::string::npos) << log;
  EXPECT_FALSE(out.empty());
  EXPECT_NE(out, basic_cleanup("hello there"));
  EXPECT_EQ(polish("hello there").first, out);  // seeded sampling repeats
  EXPECT_TRUE(server_->requests().empty());

  // A meeting summary holding the local model: the dictation gets the clean-up.
  auto held = summaries::acquire_backend();
  ASSERT_TRUE(held.ok());
  auto [busy, busy_log] = polish("hello there");
  EXPECT_EQ(busy, "Hello there");
  EXPECT_NE(busy_log.find(std::string(kFallback) + summaries::kBackendInUseText), std::string::npos) << busy_log;
}

}  // namespace
}  // namespace parlavine::dictation
