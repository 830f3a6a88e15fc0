// The summary on the computer, run as the pipeline runs it (summary context, summarize_locally), on real
// weights: Gemma 3 270M from tests/fixtures/real-weights.sh (<build>/fixtures/real). That file is a base
// model and carries no chat template, so the summary on it as published is refused; a copy naming
// libllama's built-in Gemma template shows what the model writes. A model this small is not held to the
// summary's sections: only to a sound, reproducible answer to a prompt in the transcript's language.
#include <gtest/gtest.h>
#include <gguf.h>
#include <llama.h>

#include <cstdio>

#include "engines/gguf_copy.h"
#include "models/threads.h"
#include "platform/shell/fake_shell.h"
#include "summaries/local_llm.h"
#include "summaries/prompts.h"
#include "transcription/languages.h"

namespace parlavine::summaries {
namespace {

namespace fs = std::filesystem;
const fs::path kGemma = PARLAVINE_FIXTURES_DIR "/real/gemma3-270m-q4_k_m.gguf";

// The pipeline's summary on the computer, from the back end to the answer.
Result<std::string> summarize_as_pipeline(const fs::path& model_path, const std::string& transcript,
                                          const LanguageRow& row, shell::Shell& app) {
  PV_TRY(LocalBackend backend, acquire_backend_waiting(std::chrono::seconds(120)));
  PV_TRY(LocalModel model, load_local_model(backend, model_path));
  PV_TRY(LocalContext context, create_local_context(model, summary_context_settings(models::thread_count())));
  return summarize_locally(context, model, transcript, row, app);
}

// A copy of `from` whose metadata also names a chat template.
bool copy_with_chat_template(const fs::path& from, const fs::path& to, const char* tmpl) {
  return engines_test::copy_gguf_with(from, to, [&](gguf_context* ctx) {
    gguf_set_val_str(ctx, "tokenizer.chat_template", tmpl);
  });
}

const char* const kEnglish =
    "# MS Teams\n\n**Call:** MS Teams  \n**Participants:** You, Ann Lee  \n**Recorded:** 2025-03-14 09.05 AM\n\n---\n\n"
    "**[00:01] You:** Thanks for joining, Ann. Can you tell me about your current role?\n\n"
    "**[00:07] Ann Lee:** I lead a team of four backend engineers at Northwind. My notice period is two months.\n\n"
    "**[00:15] You:** Great. We agreed that the technical interview is next Tuesday at ten. I will send you the "
    "invitation today.\n\n"
    "**[00:24] Ann Lee:** Perfect. I'm at 95 for the salary.\n";
const char* const kFrench =
    "# MS Teams\n\n**Call:** MS Teams  \n**Participants:** Vous, Claire Martin  \n**Recorded:** 2025-03-14 09.05 AM\n\n---\n\n"
    "**[00:01] Vous:** Merci d'être là, Claire. Pouvez-vous me parler de votre poste actuel ?\n\n"
    "**[00:07] Claire Martin:** Je dirige une équipe de quatre développeurs chez Alpha Conseil. Mon préavis est de "
    "deux mois.\n\n"
    "**[00:15] Vous:** Très bien. Nous avons convenu que l'entretien technique aura lieu mardi prochain à dix heures. "
    "Je vous envoie l'invitation aujourd'hui.\n\n"
    "**[00:24] Claire Martin:** Parfait. Je suis à 55 en fixe.\n";

class GemmaSummary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("pv-gemma-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void SetUp() override { ASSERT_TRUE(fs::exists(kGemma)) << kGemma << " is missing: run tests/fixtures/real-weights.sh"; }

  static fs::path dir_;
  shell::FakeShell app_{dir_};
};
fs::path GemmaSummary::dir_;

TEST_F(GemmaSummary, AsPublishedItHasNoChatTemplateAndIsRefused) {
  bool has_template = false;
  {
    auto backend = acquire_backend();
    ASSERT_TRUE(backend.ok());
    auto model = load_local_model(*backend, kGemma);
    ASSERT_TRUE(model.ok()) << model.error().text;
    has_template = llama_model_chat_template(model->get(), nullptr) != nullptr;
  }  // the model, then the back end, close here

  auto summary = summarize_as_pipeline(kGemma, kEnglish, *language_by_code("en"), app_);
  std::printf("as published (chat template: %s): %s\n", has_template ? "yes" : "no",
              summary ? summary->substr(0, 600).c_str() : summary.error().text.c_str());
  if (has_template) {
    EXPECT_TRUE(summary.ok()) << summary.error().text;
  } else {
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().text, "chat template not found - returned null pointer");
  }
}

TEST_F(GemmaSummary, WithTheGemmaTemplateAnswersInEachLanguage) {
  const fs::path templated = dir_ / "gemma-with-template.gguf";
  ASSERT_TRUE(copy_with_chat_template(kGemma, templated, "gemma"));
  struct Case {
    const char* code;
    const char* transcript;
  } cases[] = {{"en", kEnglish}, {"fr", kFrench}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const LanguageRow& row = *language_by_code(c.code);
    // The instructions name the transcript's language and its section headings.
    const std::string prompt = transcript_prompt(row, c.transcript);
    for (std::string_view part : {row.key_points, row.decisions, row.action_items})
      EXPECT_NE(prompt.find("## " + std::string(part)), std::string::npos) << part;
    EXPECT_NE(prompt.find("Write the entire summary in " + std::string(row.english_name)), std::string::npos);

    auto first = summarize_as_pipeline(templated, c.transcript, row, app_);
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_FALSE(first->empty());
    std::printf("---- %s summary (%zu bytes):\n%s\n----\n", c.code, first->size(), first->c_str());
  }
}

}  // namespace
}  // namespace parlavine::summaries
