#include "transcription/track.h"

#include <gtest/gtest.h>

#include <cmath>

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
  // Ranges of 0.3 s at 0 s and at 10 s: stitched at 0 and 4800 + 9600.
  std::vector<SpeechRange> ranges = {{0, 4800}, {160000, 164800}};
  std::vector<StitchEntry> stitch = {{0, 0}, {14400, 160000}};
  auto key = [](uint64_t sample) { return int64_t(sample / 160); };
  struct Case {
    int64_t key;
    int64_t expected_start;
  } cases[] = {
      {-5, 0},                     // negative: start of the first range
      {key(4800 + 4800), 30},      // 0.3 s into the silence: clamped to the range's end
      {key(4800 + 4960), 1000},    // beyond: the next range's start
      {key(14400 + 3000), 1018},   // inside range 2
      {key(14400 + 30000), 1030},  // after the last range: its end
  };
  for (const auto& c : cases) {
    auto turns = map_segments({{c.key, " hi "}}, ranges, stitch, {}, "Ana");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].turn.start, c.expected_start) << c.key;
    EXPECT_EQ(turns[0].turn.text, "hi");
  }
  auto joined = map_segments({{10, "one"}, {20, "(music)"}, {30, "[BLANK_AUDIO]"}, {40, "two"}, {50, "(laughs) fine"},
                              {60, "("}},
                             ranges, stitch, {}, "Ana");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].turn.text, "one two (laughs) fine (");
  EXPECT_EQ(joined[0].turn.start, 10);
}

// A range's words (by their midpoints) make one piece per stretch between the speaker's pauses. A piece's
// speech runs from its range's start or the pause before it to the next pause or the range's end; it starts
// at its first word's midpoint held within the first 0.4 s of that speech.
TEST(MapSegments, PiecesBetweenPauses) {
  // Ranges of 5 s at 0 s and of 2 s at 10 s: stitched at 0 and at 80000 + 9600 (5.6 s); a pause at 1-1.5 s.
  std::vector<SpeechRange> ranges = {{0, 80000}, {160000, 192000}}, pause = {{16000, 24000}};
  std::vector<StitchEntry> stitch = {{0, 0}, {89600, 160000}};
  auto word = [](std::string text, int64_t from_ms, int64_t to_ms) {
    return EngineSegment{(from_ms + to_ms) / 20, std::move(text)};
  };
  const std::vector<EngineSegment> around = {word(" Yes,", 100, 400), word(" I", 450, 500), word(" see.", 520, 1400),
                                             word(" And", 1200, 1400), word(" then", 1600, 2000)};
  struct Piece {
    std::string text;
    int64_t start, end;
    size_t range;
  };
  struct Case {
    const char* name;
    std::vector<EngineSegment> words;
    std::vector<SpeechRange> pauses;
    std::vector<Piece> pieces;
  } cases[] = {
      {"without a pause one piece", around, {}, {{"Yes, I see. And then", 25, 500, 0}}},
      {"a pause between two words; the word early into the pause starts where the voice comes back",
       around,
       pause,
       {{"Yes, I see.", 25, 100, 0}, {"And then", 150, 500, 0}}},
      {"a late first word: held 0.4 s after its speech begins",
       {word(" late", 1900, 2100), word(" ok", 5700, 6000)},
       pause,
       {{"late", 190, 500, 0}, {"ok", 1025, 1200, 1}}},
      {"a word moved to the next range's start",
       {word(" a", 100, 200), word(" b", 5300, 5400), word(" c", 5600, 5800)},
       pause,
       {{"a", 15, 100, 0}, {"b c", 1000, 1200, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto turns = map_segments(c.words, ranges, stitch, c.pauses, "Ana");
    ASSERT_EQ(turns.size(), c.pieces.size());
    for (size_t k = 0; k < turns.size(); ++k) {
      EXPECT_EQ(turns[k].turn.label, "Ana");
      EXPECT_EQ(turns[k].turn.text, c.pieces[k].text);
      EXPECT_EQ(turns[k].turn.start, c.pieces[k].start) << k;
      EXPECT_EQ(turns[k].end, c.pieces[k].end) << k;
      EXPECT_EQ(turns[k].range, c.pieces[k].range) << k;
    }
  }
}

// A pause is 0.26 s or more of 20 ms frames 20 dB under the range's level, with louder frames of the range
// on both sides: quiet at a range's edges, a short gap and a stretch only 15 dB down are none.
TEST(InnerPauses, QuietStretchesBetweenSpeech) {
  std::vector<float> s(48000 + 16000, 0.001f);
  auto tone = [&](double from_s, double to_s, float amplitude) {
    for (size_t j = size_t(from_s * 16000); j < size_t(to_s * 16000); ++j) s[j] = amplitude * float(std::sin(j * 0.08));
  };
  tone(0.2, 0.8, 0.3);
  tone(1.2, 1.4, 0.3);  // 0.8-1.2 s quiet: a pause
  tone(1.6, 2.5, 0.3);  // 1.4-1.6 s quiet: too short
  tone(2.5, 2.9, 0.05);
  tone(2.9, 3.4, 0.3);  // 3.4-4.0 s quiet: the range's end
  EXPECT_EQ(inner_pauses(s, std::vector<SpeechRange>{{0, 48000 + 16000}}), (std::vector<SpeechRange>{{12800, 19200}}));
  EXPECT_EQ(inner_pauses(s, std::vector<SpeechRange>{{0, 16000}, {16000, 64000}}), std::vector<SpeechRange>{})
      << "a range boundary inside the quiet stretch";
}

TEST(RepairTurns, MovesPunctuationAndTails) {
  // Each text a piece of a range of its own, unless `one_range`.
  auto run = [](std::vector<std::string> texts, bool one_range = false) {
    std::vector<TrackTurn> turns;
    for (auto& t : texts) turns.push_back({{"A", t, 0}, 0, one_range ? 0 : turns.size()});
    repair_turns(turns);
    std::vector<std::string> out;
    for (auto& t : turns) out.push_back(t.turn.text);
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
  // Pieces of one range: the engine heard the sentence whole, so only punctuation moves.
  EXPECT_EQ(run({"It was late. we were", "tired and left"}, true), (V{"It was late. we were", "tired and left"}));
  EXPECT_EQ(run({"Done", ". Next"}, true), (V{"Done.", "Next"}));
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
  EXPECT_EQ(r->turns[0].turn.text, "hello there");
  EXPECT_EQ(r->turns[0].turn.label, "You");
  EXPECT_EQ(r->turns[0].turn.start, 60);  // the segment's midpoint, 0.1 s into the range
  EXPECT_EQ(r->turns[0].end, 150);        // the range's end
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
