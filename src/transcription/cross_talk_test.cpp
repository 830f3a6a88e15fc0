#include "transcription/cross_talk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace parlavine::transcription {
namespace {

struct Line {
  const char* text;
  double from_s, to_s;
};

TrackTranscript track_of(const std::vector<Line>& lines, const char* label) {
  TrackTranscript t;
  for (size_t i = 0; i < lines.size(); ++i)
    t.turns.push_back({{label, lines[i].text, int64_t(std::lround(lines[i].from_s * 100))},
                       int64_t(std::lround(lines[i].to_s * 100)), i});
  return t;
}

std::vector<std::string> texts(const TrackTranscript& t) {
  std::vector<std::string> out;
  for (const auto& p : t.turns) out.push_back(p.turn.text);
  return out;
}

// Each side's track at one level over a minute (dBFS).
std::vector<float> level_at(double db) { return std::vector<float>(600, float(std::pow(10.0, db / 10))); }

TEST(CrossTalk, OneSoundHeardTwiceStaysWhereItWasSaid) {
  struct Case {
    const char* what;
    std::vector<Line> call, mic;
    double call_db, mic_db;
    std::vector<std::string> call_after, mic_after;
  } cases[] = {
      {"the other side's echo under the user",
       {{"I sent the contract to your office yesterday.", 10.0, 13.0}},
       {{"the contract to your office", 10.9, 12.5}, {"Great, I will read it tonight.", 14.0, 16.0}}, -20, -32,
       {"I sent the contract to your office yesterday."}, {"Great, I will read it tonight."}},
      {"the user's voice returned under the other side",
       {{"Should meet on Thursday afternoon.", 20.3, 22.1}, {"Thursday works for me.", 23.0, 24.5}},
       {{"We should meet on Thursday afternoon.", 20.0, 22.0}}, -30, -20,
       {"Thursday works for me."}, {"We should meet on Thursday afternoon."}},
      {"the other side's own word stays when the rest of the line was the user's",
       {{"Sure. We should meet on Thursday afternoon.", 20.1, 22.3}},
       {{"We should meet on Thursday afternoon.", 20.0, 22.0}}, -30, -20,
       {"Sure."}, {"We should meet on Thursday afternoon."}},
      {"a line that repeats less than most of its words stays whole",
       {{"the contract to your office", 10.0, 11.5}},
       {{"I know the contract to your office was sent but I never saw it arrive there", 9.5, 14.0}}, -20, -32,
       {"the contract to your office"},
       {"I know the contract to your office was sent but I never saw it arrive there"}},
      {"only common words in common",
       {{"Okay, thank you, yes.", 30.0, 31.0}}, {{"okay thank you yes", 30.2, 31.2}}, -20, -32,
       {"Okay, thank you, yes."}, {"okay thank you yes"}},
      {"three words are no repeat",
       {{"Send the contract.", 30.0, 31.0}}, {{"send the contract", 30.2, 31.2}}, -20, -32,
       {"Send the contract."}, {"send the contract"}},
      {"the same words said later are a quote, not an echo",
       {{"I sent the contract to your office yesterday.", 10.0, 13.0}},
       {{"You said you sent the contract to your office", 20.0, 23.0}}, -20, -32,
       {"I sent the contract to your office yesterday."}, {"You said you sent the contract to your office"}},
      {"as loud: the later of the two goes",
       {{"the contract to your office", 10.4, 12.4}}, {{"the contract to your office", 10.0, 12.0}}, -20, -21,
       {}, {"the contract to your office"}},
      {"the louder side keeps them even when its track trails",
       {{"the contract to your office", 10.03, 12.03}}, {{"the contract to your office", 10.0, 12.0}}, -20, -30,
       {"the contract to your office"}, {}},
      {"as loud and at once: both stay",
       {{"the contract to your office", 10.0, 12.0}}, {{"the contract to your office", 10.02, 12.02}}, -20, -20,
       {"the contract to your office"}, {"the contract to your office"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TrackTranscript> tracks{track_of(c.call, "Other person"), track_of(c.mic, "You")};
    const std::vector<std::vector<float>> levels{level_at(c.call_db), level_at(c.mic_db)};
    remove_cross_talk(tracks, levels);
    EXPECT_EQ(texts(tracks[0]), c.call_after);
    EXPECT_EQ(texts(tracks[1]), c.mic_after);
  }
}

TEST(CrossTalk, TenthLevelsAreMeanSquaresWithThePartialLast) {
  std::vector<float> x(1600 * 2 + 400, 0.5f);
  for (size_t i = 1600; i < 3200; ++i) x[i] = 0.1f;
  const auto l = tenth_levels(x);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_FLOAT_EQ(l[0], 0.25f);
  EXPECT_FLOAT_EQ(l[1], 0.01f);
  EXPECT_FLOAT_EQ(l[2], 0.25f);
}

}  // namespace
}  // namespace parlavine::transcription
