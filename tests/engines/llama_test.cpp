// libllama on the tiny random Qwen2 GGUF: it loads, its own ChatML template renders a conversation, and
// seeded sampling gives the same non-empty text every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engines/engine_support.h"
#include "engines/llama_support.h"

namespace parlavine::engines_test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::pair<std::string, std::string>> kConversation = {
    {"system", "You write short call notes."},
    {"user", "Summarise: the candidate starts on Monday."},
};

class TinyChatModel : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path path = fixture("chat-tiny-random.gguf");
    ASSERT_TRUE(fs::exists(path)) << path;
    model_ = load_llama_model(path);
    ASSERT_TRUE(model_) << "libllama cannot load " << path;
  }
  llama_model_ptr model_;
};

TEST_F(TinyChatModel, AppliesItsChatTemplate) {
  const char* tmpl = llama_model_chat_template(model_.get(), nullptr);
  ASSERT_NE(tmpl, nullptr);
  const std::string prompt = apply_chat_template(tmpl, kConversation);
  EXPECT_EQ(prompt,
            "<|im_start|>system\nYou write short call notes.<|im_end|>\n"
            "<|im_start|>user\nSummarise: the candidate starts on Monday.<|im_end|>\n"
            "<|im_start|>assistant\n");
}

TEST_F(TinyChatModel, SeededOutputRepeats) {
  const std::string prompt = apply_chat_template(llama_model_chat_template(model_.get(), nullptr), kConversation);
  ASSERT_FALSE(prompt.empty());
  const std::string first = generate(model_.get(), prompt, 42, 24);
  const std::string second = generate(model_.get(), prompt, 42, 24);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

TEST(TinyChatModelLoad, RejectsAFileThatIsNotAModel) {
  TempDir dir;
  const fs::path bogus = dir.path / "not-a-model.gguf";
  { std::ofstream(bogus) << "GGUF but not really"; }
  EXPECT_FALSE(load_llama_model(bogus));
  EXPECT_FALSE(load_llama_model(dir.path / "missing.gguf"));
}

}  // namespace
}  // namespace parlavine::engines_test
