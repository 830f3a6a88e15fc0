#include "transcription/transcript_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;

TEST(TranscriptFile, TimeText) {
  std::pair<int64_t, std::string> cases[] = {{359999, "59:59"}, {360000, "1:00:00"}, {3600000, "10:00:00"},
                                             {0, "00:00"},      {750, "00:07"},       {372300, "1:02:03"}};
  for (const auto& [cs, text] : cases) EXPECT_EQ(turn_time_text(cs), text) << cs;
}

TEST(TranscriptFile, LayoutWithAndWithoutTurns) {
  TranscriptHeader h{"Weekly sync", "MS Teams", "You, Ana", "2025-03-14 09.05 AM"};
  EXPECT_EQ(build_transcript_text(h, {{"You", "Hello.", 700}, {"Ana", "Hi!", 360000}}),
            "# Weekly sync\n\n**Call:** MS Teams  \n**Participants:** You, Ana  \n**Recorded:** 2025-03-14 09.05 AM"
            "\n\n---\n\n**[00:07] You:** Hello.\n\n**[1:00:00] Ana:** Hi!\n\n");
  h.recorded = "";
  EXPECT_EQ(build_transcript_text(h, {}),
            "# Weekly sync\n\n**Call:** MS Teams  \n**Participants:** You, Ana  \n**Recorded:**\n\n---\n\n"
            "_No speech detected._\n");
}

TEST(TranscriptFile, ParseTurnLine) {
  auto t = parse_turn_line("**[01:02] Ana] B:** said :** this\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->time, "01:02");
  EXPECT_EQ(t->label, "Ana] B");
  EXPECT_EQ(t->text, "said :** this\n");
  auto empty_label = parse_turn_line("**[00:00] :** x");
  ASSERT_TRUE(empty_label);
  EXPECT_EQ(empty_label->label, "");
  for (const char* not_turn : {"**[00:00] Ana:**x", "**[00:00]Ana:** x", "**Call:** x", "**", ""})
    EXPECT_FALSE(parse_turn_line(not_turn)) << not_turn;
}

TEST(TranscriptFile, Pieces) {
  auto p = split_pieces("a\r\nb\n\nc");
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], "a\r\n");
  EXPECT_EQ(p[3], "c");
  EXPECT_EQ(split_pieces("a\n").size(), 1u);
  EXPECT_TRUE(split_pieces("").empty());
}

TEST(TranscriptFile, MarkdownRewriteGoesThroughTmp) {
  fs::path dir = fs::temp_directory_path() / ("pv-md-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path target = dir / "summary.md";
  ASSERT_TRUE(write_text_file(target, "old").ok());
  ASSERT_TRUE(write_markdown_file(target, "new").ok());
  EXPECT_EQ(read_text_file(target).value(), "new");
  EXPECT_FALSE(fs::exists(dir / ("summary.md.tmp-" + std::to_string(::getpid()))));
  // A directory in the way of the temporary file: the target stays as it was.
  fs::create_directories(dir / ("summary.md.tmp-" + std::to_string(::getpid())));
  auto failed = write_markdown_file(target, "newer");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "Is a directory (os error 21)");
  EXPECT_EQ(read_text_file(target).value(), "new");
  std::ofstream(dir / "bad.md", std::ios::binary) << "\xff\xfe";
  EXPECT_EQ(read_text_file(dir / "bad.md").error().text, "stream did not contain valid UTF-8");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace parlavine::transcription
