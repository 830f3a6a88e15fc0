#include "summaries/local_llm.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/unicode.h"
#include "engines/gguf_copy.h"
#include "models/threads.h"
#include "summaries/model_output.h"

namespace parlavine::summaries {
namespace {

const char* kChatModel = PARLAVINE_FIXTURES_DIR "/chat-tiny-random.gguf";

TEST(CleanModelOutput, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  plain \n", "plain"},
      {"<think>hmm</think>\n## Key Points", "## Key Points"},
      {"a<think>x</think>b<think>y</think>c", "ab<think>y</think>c"},
      {"</think>a<think>b", "</think>a<think>b"},
      {"```markdown\n## A\n```", "## A"},
      {"```\n## A\n```", "## A"},
      {"``` md-x\nbody\n```", "md-x\nbody"},
      {"```body```", "body"},
      {"``````", ""},
      {"`````", "`````"},
      {"<think>only</think>", ""},
      {"\u3000text\u00a0", "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_model_output(c.in), c.out) << c.in;
}

TEST(LocalModel, BackendIsHeldByOneUseAtATime) {
  auto first = acquire_backend();
  ASSERT_TRUE(first.ok());
  auto second = acquire_backend();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, "BackendAlreadyInitialized");
  auto waited = acquire_backend_waiting(std::chrono::milliseconds(150));
  EXPECT_FALSE(waited.ok());
  {
    LocalBackend released = std::move(*first);
  }
  std::optional<LocalBackend> holder;
  holder.emplace(acquire_backend().value());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.reset();
  });
  auto after_wait = acquire_backend_waiting(std::chrono::seconds(10));
  release.join();
  EXPECT_TRUE(after_wait.ok());
}

TEST(LocalModel, LoadFailures) {
  auto backend = acquire_backend();
  ASSERT_TRUE(backend.ok());
  auto missing = load_local_model(*backend, "/nonexistent/model.gguf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "null result from llama cpp");
}

TEST(LocalModel, SeededGenerationIsRepeatableAndBounded) {
  auto backend = acquire_backend();
  ASSERT_TRUE(backend.ok());
  auto model = load_local_model(*backend, kChatModel);
  ASSERT_TRUE(model.ok()) << model.error().text;
  auto count = count_tokens(*model, "Hello world, this is a test.");
  ASSERT_TRUE(count.ok());
  EXPECT_GT(*count, 3u);
  EXPECT_EQ(*count_tokens(*model, "<|im_start|>"), 1u);  // special tokens count as one
  auto nul = count_tokens(*model, std::string("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  EXPECT_NE(nul.error().text.find("position: 1"), std::string::npos);

  ContextSettings settings = rewrite_context_settings(1);  // spinning worker threads crawl on a loaded machine
  auto ctx = create_local_context(*model, settings);
  ASSERT_TRUE(ctx.ok());
  auto a = generate_local(*ctx, "Summarise: we agreed to meet on Monday.");
  auto b = generate_local(*ctx, "Summarise: we agreed to meet on Monday.");
  ASSERT_TRUE(a.ok()) << a.error().text;
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, *b);  // memory cleared and seed 1234 every call
  EXPECT_TRUE(unicode::is_valid_utf8(*a));
}

// A model without a chat template is refused; only a caller's fallback template (benchmarks) runs it.
TEST(LocalModel, WithoutAChatTemplateOnlyAFallbackTemplateRuns) {
  const auto plain = std::filesystem::temp_directory_path() / ("pv-no-template-" + std::to_string(getpid()) + ".gguf");
  ASSERT_TRUE(engines_test::copy_gguf_with(kChatModel, plain, [](gguf_context* ctx) {
    gguf_remove_key(ctx, "tokenizer.chat_template");
  }));
  {
    auto backend = acquire_backend();
    ASSERT_TRUE(backend.ok());
    auto model = load_local_model(*backend, plain);
    ASSERT_TRUE(model.ok()) << model.error().text;
    auto ctx = create_local_context(*model, rewrite_context_settings(1));
    ASSERT_TRUE(ctx.ok());
    auto refused = generate_local(*ctx, "Summarise: we agreed to meet on Monday.");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text, "chat template not found - returned null pointer");
    GenerationStats stats;
    auto answered = generate_local(*ctx, "Summarise: we agreed to meet on Monday.", &stats, "chatml");
    ASSERT_TRUE(answered.ok()) << answered.error().text;
    EXPECT_GT(stats.prompt_tokens, 10u);  // the chatml turn markers around the prompt
  }
  std::filesystem::remove(plain);
}

TEST(LocalModel, PromptTooLongNamesItsTokens) {
  auto backend = acquire_backend();
  ASSERT_TRUE(backend.ok());
  auto model = load_local_model(*backend, kChatModel);
  ASSERT_TRUE(model.ok());
  ContextSettings settings = rewrite_context_settings(1);
  settings.n_ctx = 2048 + 64;  // 64 prompt tokens at most
  auto ctx = create_local_context(*model, settings);
  ASSERT_TRUE(ctx.ok());
  std::string prompt;
  for (int i = 0; i < 3000; ++i) prompt += "word ";
  auto r = generate_local(*ctx, prompt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("Prompt too long for the summarization model (", 0), 0u) << r.error().text;
  // The refusal comes before any decoding, so the context is untouched.
}

}  // namespace
}  // namespace parlavine::summaries
