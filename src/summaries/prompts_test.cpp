#include "summaries/prompts.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "platform/shell/fake_shell.h"

namespace parlavine::summaries {
namespace {

// One token per white-space separated word: easy to reason about sizes.
Result<std::size_t> word_count(std::string_view text) { return unicode::split_whitespace(text).size(); }

std::string words(std::size_t n, std::string_view w = "w") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += w;
  }
  return s;
}

TEST(Prompts, EnglishAndFrenchTexts) {
  std::string en = transcript_prompt(kLanguages[0], "**[00:01] A:** hi");
  EXPECT_EQ(en.rfind("You are a note-taking assistant. Read the following meeting transcript and produce", 0), 0u);
  EXPECT_NE(en.find("exactly these sections: ## Key Points, ## Decisions, ## Action Items. Write the entire summary in "
                    "English,"),
            std::string::npos);
  EXPECT_NE(en.find("and Action Items are only things"), std::string::npos);
  EXPECT_NE(en.find("write \"None noted.\" under it"), std::string::npos);
  EXPECT_NE(en.find("(\"87,5 en fixe\" or \"I'm at 140\" means"), std::string::npos);
  EXPECT_TRUE(en.ends_with("code block.\n\nTranscript:\n**[00:01] A:** hi"));

  std::string fr = summary_prompt(kLanguages[1], "notes, taken in order from one long meeting,", "Notes:\nx");
  EXPECT_NE(fr.find("Read the following notes, taken in order from one long meeting, and produce a concise"),
            std::string::npos);
  EXPECT_NE(fr.find("## Points clés, ## Décisions, ## Actions à mener. Write the entire summary in French,"),
            std::string::npos);
  EXPECT_NE(fr.find("write \"Rien à signaler.\" under it"), std::string::npos);
  EXPECT_TRUE(fr.ends_with("\n\nNotes:\nx"));

  EXPECT_EQ(chunk_prompt(2, 3, kLanguages[0], "line\n"),
            "You are a note-taking assistant. The following is part 2 of 3 of a meeting transcript. Write detailed "
            "bullet-point notes in English covering everything discussed in this part: topics, facts and figures, "
            "decisions, and any tasks or commitments with who owns them. Only include information actually present "
            "in the text — never invent anything. Output only the bullet points.\n\nTranscript (part 2 of 3):\nline\n");
}

TEST(SplitIntoChunks, LinesCarriageReturnsAndTrailingBlanks) {
  SummaryModel m{word_count, nullptr};
  auto parts = split_into_chunks(m, "a b\r\nc\n\n d\n");
  ASSERT_TRUE(parts.ok());
  EXPECT_EQ(*parts, (std::vector<std::string>{"a b\nc\n\n d\n"}));

  // Two lines of 7000 words: 7001 + 7001 > 13824, so two parts; trailing blank lines dropped.
  std::string line = words(7000);
  parts = split_into_chunks(m, line + "\n" + line + "\n\n  \n");
  ASSERT_TRUE(parts.ok());
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0], line + "\n");
  EXPECT_EQ((*parts)[1], line + "\n\n  \n");  // blank lines after a line stay in its (last, non-blank) part
}

TEST(SplitIntoChunks, OverlongLineIsCutAtWords) {
  SummaryModel m{word_count, nullptr};
  auto parts = split_into_chunks(m, words(20000, "mot"));
  ASSERT_TRUE(parts.ok());
  ASSERT_GE(parts->size(), 2u);
  std::size_t total = 0;
  for (const auto& p : *parts) {
    std::size_t n = *word_count(p);
    EXPECT_LE(n + 1, kSummaryTokenBudget);
    total += n;
  }
  EXPECT_EQ(total, 20000u);
}

TEST(SummarizeWith, BudgetBoundaryPartsAndSecondPass) {
  shell::FakeShell app("/tmp");
  std::vector<std::string> prompts;
  std::size_t note_words = 10;
  SummaryModel m{word_count, [&](std::string_view p) -> Result<std::string> {
                   prompts.emplace_back(p);
                   return words(note_words, "note");
                 }};
  auto one = summarize_with(m, words(kSummaryTokenBudget), kLanguages[0], app);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], transcript_prompt(kLanguages[0], words(kSummaryTokenBudget)));

  // Three lines of 7000 words: three parts.
  prompts.clear();
  std::string line = words(7000);
  std::string three = line + "\n" + line + "\n" + line + "\n";
  auto r = summarize_with(m, three, kLanguages[0], app);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(prompts.size(), 4u);
  EXPECT_NE(prompts[3].find("Notes:\n" + words(10, "note") + "\n\n" + words(10, "note")), std::string::npos);
  std::vector<std::string> details;
  for (auto& e : app.events()) details.push_back(e.payload["detail"]);
  EXPECT_EQ(details, (std::vector<std::string>{"part 1 of 3", "part 2 of 3", "part 3 of 3", "final summary"}));

  // Notes over the budget are cut again and numbered from 1 in the second pass.
  prompts.clear();
  shell::FakeShell app2("/tmp");
  note_words = 5000;
  r = summarize_with(m, three, kLanguages[0], app2);
  ASSERT_TRUE(r.ok());
  details.clear();
  for (auto& e : app2.events()) details.push_back(e.payload["detail"]);
  // 3 notes of 5000 words joined by blank lines: two parts.
  EXPECT_EQ(details, (std::vector<std::string>{"part 1 of 3", "part 2 of 3", "part 3 of 3", "part 1 of 2",
                                               "part 2 of 2", "final summary"}));
}

TEST(SummarizeWith, NotesThatDoNotShrinkStopTheLoop) {
  shell::FakeShell app("/tmp");
  SummaryModel m{word_count, [&](std::string_view) -> Result<std::string> { return words(9000, "n"); }};
  std::string line = words(9000);
  auto r = summarize_with(m, line + "\n" + line + "\n", kLanguages[0], app);
  EXPECT_TRUE(r.ok());  // ends (here the fake answers anything), no endless passes
  EXPECT_LT(app.events().size(), 10u);
}

TEST(SummarizeWith, FailuresEndAtOnce) {
  shell::FakeShell app("/tmp");
  int calls = 0;
  SummaryModel m{word_count, [&](std::string_view) -> Result<std::string> {
                   if (++calls == 2) return make_error("Decode Error 1: NoKvCacheSlot");
                   return std::string("note");
                 }};
  std::string line = words(7000);
  auto r = summarize_with(m, line + "\n" + line + "\n", kLanguages[0], app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Decode Error 1: NoKvCacheSlot");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace parlavine::summaries
