#include "transcription/track.h"

#include <gtest/gtest.h>

#include "transcription/testing/fake_engine.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
using testing::set_plan;
using testing::TempDir;

TEST(RemoveHallucinations, Phrases) {
  EXPECT_EQ(remove_hallucinations("Great call.  Thank You For Watching.  Bye"), "Great call. Bye");
  EXPECT_EQ(remove_hallucinations("Sous-titres réalisés par la communauté d'Amara.org"), "");
  EXPECT_EQ(remove_hallucinations("thanks for watching! thanks for watching! ok"), "ok");
}

TEST(MapSegments, RangesAndSilence) {
  // Ranges of 1 s at 0 s and at 10 s: stitched at 0 and 16000 + 9600.
  std::vector<SpeechRange> ranges = {{0, 16000}, {160000, 176000}};
  std::vector<StitchEntry> stitch = {{0, 0}, {25600, 160000}};
  auto key = [](uint64_t sample) { return int64_t(sample / 160); };
  struct Case {
    int64_t key;
    int64_t expected_start;
  } cases[] = {
      {-5, 0},                     // negative: start of the first range
      {key(16000 + 4800), 100},    // 0.3 s into the silence: clamped to the range's end
      {key(16000 + 4960), 1000},   // beyond: the next range's start
      {key(25600 + 8000), 1050},   // inside range 2
      {key(25600 + 30000), 1100},  // after the last range: its end
  };
  for (const auto& c : cases) {
    auto turns = map_segments({{c.key, " hi "}}, ranges, stitch, "Ana");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].start, c.expected_start) << c.key;
    EXPECT_EQ(turns[0].text, "hi");
  }
  auto joined = map_segments({{10, "one"}, {20, "(music)"}, {30, "[BLANK_AUDIO]"}, {40, "two"}, {50, "(laughs) fine"},
                              {60, "("}},
                             ranges, stitch, "Ana");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].text, "one two (laughs) fine (");
  EXPECT_EQ(joined[0].start, 10);
}

TEST(RepairTurns, MovesPunctuationAndTails) {
  auto run = [](std::vector<std::string> texts) {
    std::vector<TranscriptTurn> turns;
    for (auto& t : texts) turns.push_back({"A", t, 0});
    repair_turns(turns);
    std::vector<std::string> out;
    for (auto& t : turns) out.push_back(t.text);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(run({"we went to the shop", "? and then we left"}), (V{"we went to the shop?", "and then we left"}));
  EXPECT_EQ(run({"It was late. we were", "tired and left"}), (V{"It was late.", "we were tired and left"}));
  EXPECT_EQ(run({"It was late. one two three four five six", "tired"}),
            (V{"It was late. one two three four five six", "tired"}));
  EXPECT_EQ(run({"It was late. we were", "Tired"}), (V{"It was late. we were", "Tired"}));
  EXPECT_EQ(run({"no end here", "tired"}), (V{"no end here", "tired"}));
  EXPECT_EQ(run({"Done", ".", "Next"}), (V{"Done.", "Next"}));
}

class TrackWithFakeEngine : public ::testing::Test {
 protected:
  TempDir dir{"track"};
  SpeechEnginePaths paths{"large.bin", "vad.bin", FAKE_WHISPER_CLI, "small.bin"};
  // 3 s of audio with sound at [0.5, 1.5) s and [2, 2.5) s.
  std::vector<float> samples = [] {
    std::vector<float> s(48000, 0.0f);
    for (size_t i = 8000; i < 24000; ++i) s[i] = 0.3f;
    for (size_t i = 32000; i < 40000; ++i) s[i] = 0.3f;
    return s;
  }();
  std::vector<SpeechRange> ranges{{8000, 24000}, {32000, 40000}};
};

TEST_F(TrackWithFakeEngine, NoRangesNeverStartsTheEngine) {
  set_plan(dir.path, {{"argv_file", (dir.path / "argv").string()}});
  auto r = transcribe_track(paths, samples, {}, "You", nullptr, kLanguages[0]);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->turns.empty());
  EXPECT_EQ(r->language, nullptr);
  EXPECT_EQ(r->speech_centiseconds, 0);
  EXPECT_FALSE(fs::exists(dir.path / "argv"));
}

TEST_F(TrackWithFakeEngine, TurnsPerRangeOnTheTrackTimeLine) {
  set_plan(dir.path, {{"segments_from_audio", true}, {"texts", {"hello there", "thank you for watching."}}});
  auto r = transcribe_track(paths, samples, ranges, "You", &kLanguages[1], kLanguages[0]);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->speech_centiseconds, 150);
  EXPECT_EQ(r->language, &kLanguages[0]);  // the engine reported "en"
  ASSERT_EQ(r->turns.size(), 1u);  // the second turn held only a sign-off
  EXPECT_EQ(r->turns[0].text, "hello there");
  EXPECT_EQ(r->turns[0].label, "You");
  EXPECT_EQ(r->turns[0].start, 60);  // the segment's midpoint, 0.1 s into the range
}

TEST_F(TrackWithFakeEngine, UnsupportedLanguageIsRedoneInTheFallback) {
  set_plan(dir.path, {{"segments_from_audio", true},
                      {"languages", {"de", "de"}},
                      {"counter_file", (dir.path / "count").string()},
                      {"argv_file", (dir.path / "argv").string()}});
  ::testing::internal::CaptureStderr();
  auto r = transcribe_track(paths, samples, ranges, "Ana", nullptr, kLanguages[1]);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->language, &kLanguages[1]);
  EXPECT_NE(err.find("[transcription] Ana: detected unsupported language 'de', redoing in French\n"), std::string::npos);
  std::string argv = testing::read_file(dir.path / "argv");
  EXPECT_NE(argv.find("--language\nauto\n"), std::string::npos);
  EXPECT_NE(argv.find("--language\nfr\n"), std::string::npos);
  EXPECT_EQ(r->turns.size(), 2u);
}

}  // namespace
}  // namespace parlavine::transcription
