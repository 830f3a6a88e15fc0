// The conversation transcribed with real whisper base weights (fixtures/real, label real-weights).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "platform/shell/fake_shell.h"
#include "transcription/fixes.h"
#include "transcription/resample.h"
#include "transcription/speakers.h"
#include "transcription/testing/fake_engine.h"
#include "transcription/testing/wav_fixture.h"
#include "transcription/testing/word_error.h"
#include "transcription/transcription.h"
#include "transcription/wav.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = PARLAVINE_FIXTURES_DIR;

using testing::norm_words;
using testing::word_error_rate;

std::string sentences(const std::string& name) { return testing::spoken_sentences(kFixtures, name); }

class RealWeights : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(model)) << "missing real weights: " << model;
    folder = dir.path / "2025-03-14 09.05 AM - Teams - Call";
    fs::create_directories(folder);
  }
  std::vector<float> track(const std::string& name) { return load_track_16k(kFixtures / (name + ".wav")).value(); }

  testing::TempDir dir{"real"};
  shell::FakeShell app{dir.path};
  fs::path model = kFixtures / "real" / "ggml-base.bin";
  SpeechEnginePaths paths{model, kFixtures / "ggml-silero-vad.bin",
                          fs::path(PARLAVINE_BIN_DIR) / "whisper-engine" / "whisper-cli", {}};
  fs::path folder;
};

TEST_F(RealWeights, EnglishConversationGivesTheSpokenWordsInTheRightTurns) {
  auto en = track("speech-en"), pauses = track("speech-pauses-en");
  std::vector<float> call(16000 * 22, 0.0f), mic(16000 * 22, 0.0f);
  std::copy(en.begin(), en.end(), call.begin());
  std::copy(pauses.begin(), pauses.end(), mic.begin() + 16000 * 6);
  std::copy(en.begin(), en.end(), call.begin() + 16000 * 15);
  testing::write_wav(dir.path / "call.wav", call, 16000);
  testing::write_wav(dir.path / "mic.wav", mic, 16000);
  recording::RecordingInfo info;
  info.folder = folder.string();
  info.you_file = (dir.path / "mic.wav").string();
  info.call_audio_file = (dir.path / "call.wav").string();
  info.call_kind = "MS Teams";
  auto lang = transcribe_with(app, default_settings(), paths, info, folder);
  ASSERT_TRUE(lang.ok()) << lang.error().text;
  EXPECT_EQ(*lang, &kLanguages[0]);
  auto rows = turn_rows(testing::read_file(folder / "transcript.md"));
  ASSERT_EQ(rows.size(), 3u);
  const char* labels[] = {"Other person", "You", "Other person"};
  const int seconds[] = {0, 6, 15};
  std::string hyp;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].label, labels[i]);
    int at = std::stoi(rows[i].at.substr(0, 2)) * 60 + std::stoi(rows[i].at.substr(3, 2));
    EXPECT_NEAR(at, seconds[i] + 0.5, 1.0) << rows[i].at;
    hyp += rows[i].text + " ";
  }
  std::string ref = sentences("speech-en") + sentences("speech-pauses-en") + sentences("speech-en");
  double wer = word_error_rate(norm_words(ref), norm_words(hyp));
  RecordProperty("english_wer", std::to_string(wer));
  std::printf("English word error rate: %.1f%%\n", wer * 100);
  EXPECT_LE(wer, 0.30);
}

TEST_F(RealWeights, FrenchSentenceIsDetectedAndItsErrorRateReported) {
  testing::write_wav(dir.path / "mic.wav", track("speech-fr"), 16000);
  recording::RecordingInfo info;
  info.folder = folder.string();
  info.you_file = (dir.path / "mic.wav").string();
  info.call_kind = "Private recording";
  auto lang = transcribe_with(app, default_settings(), paths, info, folder);
  ASSERT_TRUE(lang.ok()) << lang.error().text;
  EXPECT_EQ(*lang, &kLanguages[1]);
  std::string hyp;
  for (const auto& r : turn_rows(testing::read_file(folder / "transcript.md"))) hyp += r.text + " ";
  double wer = word_error_rate(norm_words(sentences("speech-fr")), norm_words(hyp));
  RecordProperty("french_wer", std::to_string(wer));
  std::printf("French word error rate: %.1f%% (%s)\n", wer * 100, hyp.c_str());
}

// Words of `ref` found in `hyp` in the same order (longest common subsequence), as a share of `ref`.
double word_recall(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<size_t> prev(hyp.size() + 1, 0), cur(hyp.size() + 1, 0);
  for (size_t i = 1; i <= ref.size(); ++i) {
    for (size_t j = 1; j <= hyp.size(); ++j)
      cur[j] = ref[i - 1] == hyp[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    std::swap(prev, cur);
  }
  return ref.empty() ? 1.0 : double(prev[hyp.size()]) / double(ref.size());
}

double rms_between(const std::vector<float>& a, const std::vector<float>* minus, uint64_t s, uint64_t e) {
  double sum = 0;
  for (uint64_t j = s; j < e && j < a.size(); ++j) {
    double v = double(a[j]) - (minus && j < minus->size() ? double((*minus)[j]) : 0.0);
    sum += v * v;
  }
  return e > s ? std::sqrt(sum / double(e - s)) : 0.0;
}

std::vector<float> read_pcm(const fs::path& p) {
  auto r = WavReader::open(p);
  EXPECT_TRUE(r.ok());
  std::vector<float> out;
  for (auto s = r->next(); s.ok() && *s; s = r->next()) out.push_back(**s * 32768.0f / 32767.0f);
  return out;
}

// A quick call of two voices (fixture conv): answers within 0.5 s, a short answer over the other's question,
// a one-word backchannel over the other's speech. With headphones (the microphone hears the user alone) and
// with loudspeakers (it also hears the call's echo), the user's words stay on the user's side, the other
// side's never come there, turns start where their speakers do, and recording.wav holds the user's voice
// wherever it was spoken.
TEST_F(RealWeights, QuickConversationKeepsTheUsersWordsWithAndWithoutEcho) {
  struct Line {
    bool user;
    std::string text;
    double start_s, end_s;
  };
  std::vector<Line> lines;
  const auto sidecar = nlohmann::json::parse(std::ifstream(kFixtures / "conv.json"));
  for (const auto& s : sidecar["segments"])
    lines.push_back({s["speaker"] == "user", s["text"], s["start_s"], s["end_s"]});
  std::set<std::string> user_words;
  std::vector<std::string> other_only;
  for (const auto& l : lines)
    if (l.user)
      for (auto& w : norm_words(l.text)) user_words.insert(w);

  // The user's speech transcribed alone: what the user's side should say.
  recording::RecordingInfo info;
  info.folder = folder.string();
  info.call_kind = "MS Teams";
  info.you_file = (kFixtures / "conv-mic.wav").string();
  ASSERT_TRUE(transcribe_with(app, default_settings(), paths, info, folder).ok());
  std::string alone_text;
  for (const auto& r : turn_rows(testing::read_file(folder / "transcript.md"))) alone_text += r.text + " ";
  const auto alone = norm_words(alone_text);
  for (auto& w : alone) user_words.insert(w);
  for (const auto& l : lines)
    if (!l.user)
      for (auto& w : norm_words(l.text))
        if (!user_words.count(w)) other_only.push_back(w);

  const auto call = track("conv-call"), user = track("conv-mic");
  const auto echo_mic = track("conv-mic-echo");
  info.call_audio_file = (kFixtures / "conv-call.wav").string();
  struct Variant {
    const char* name;
    const char* mic;
    double min_recall;
  } variants[] = {{"headphones", "conv-mic.wav", 0.9}, {"loudspeakers", "conv-mic-echo.wav", 0.85}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    info.you_file = (kFixtures / v.mic).string();
    auto lang = transcribe_with(app, default_settings(), paths, info, folder);
    ASSERT_TRUE(lang.ok()) << lang.error().text;
    std::string transcript = testing::read_file(folder / "transcript.md");
    std::string mine_text;
    for (const auto& r : turn_rows(transcript)) {
      const bool is_user = r.label == "You";
      EXPECT_TRUE(is_user || r.label == "Other person") << r.label;
      if (is_user) mine_text += r.text + " ";
      const double at = std::stoi(r.at.substr(0, 2)) * 60 + std::stoi(r.at.substr(3, 2));
      bool near = false;
      for (const auto& l : lines) near = near || (l.user == is_user && std::abs(at + 0.5 - l.start_s) <= 1.5);
      EXPECT_TRUE(near) << r.label << " at " << r.at << " starts where no line of theirs does\n" << transcript;
    }
    const auto mine = norm_words(mine_text);
    const double recall = word_recall(alone, mine);
    const double wer = word_error_rate(alone, mine);
    std::printf("%s: the user's words against the user alone: recall %.2f, word error rate %.2f (%s)\n", v.name,
                recall, wer, mine_text.c_str());
    RecordProperty(std::string(v.name) + "_recall", std::to_string(recall));
    EXPECT_GE(recall, v.min_recall) << transcript;
    for (const auto& w : mine)
      EXPECT_EQ(std::count(other_only.begin(), other_only.end(), w), 0) << "the other side's \"" << w << "\" on the user's side\n" << transcript;

    // recording.wav: the call, plus the user's voice over every user line (the gain only raises it); over
    // the other side's lines the echo is not added again.
    const auto mix = read_pcm(folder / "recording.wav");
    ASSERT_EQ(mix.size(), call.size());
    for (const auto& l : lines) {
      const uint64_t s = uint64_t(l.start_s * 16000), e = uint64_t(l.end_s * 16000);
      const double added = rms_between(mix, &call, s, e);
      if (l.user) {
        EXPECT_GE(added, 0.5 * rms_between(user, nullptr, s, e)) << "user's \"" << l.text << "\" missing from the mix";
      } else {
        bool alone_line = true;
        for (const auto& u : lines) alone_line = alone_line && !(u.user && u.start_s < l.end_s + 0.5 && l.start_s < u.end_s + 0.5);
        if (alone_line)
          EXPECT_LE(added, 0.3 * rms_between(echo_mic, &user, s, e)) << "the echo of \"" << l.text << "\" mixed in";
      }
    }
  }
}

// The conversation's turns: each change of speaker for a line of 0.5 s or more (shorter backchannels
// don't count), as (is the user, start in seconds).
std::vector<std::pair<bool, double>> conversation_turns(const nlohmann::json& sidecar) {
  std::vector<std::pair<bool, double>> turns;
  for (const auto& s : sidecar["segments"]) {
    const bool user = s["speaker"] == "user";
    const double start = s["start_s"], end = s["end_s"];
    if (end - start < 0.5 || (!turns.empty() && turns.back().first == user)) continue;
    turns.emplace_back(user, start);
  }
  return turns;
}

// The quick call (fixture conv) through the transcription, with headphones and with loudspeakers: every
// turn of the conversation is matched by a transcript turn of that side starting within 1.5 s (by the
// centisecond starts the transcription computes), and the matched turns read in the conversation's order.
TEST_F(RealWeights, QuickConversationTurnsFollowTheSpeakers) {
  const auto conv = conversation_turns(nlohmann::json::parse(std::ifstream(kFixtures / "conv.json")));
  ASSERT_EQ(conv.size(), 8u);
  recording::RecordingInfo info;
  info.folder = folder.string();
  info.call_kind = "MS Teams";
  info.call_audio_file = (kFixtures / "conv-call.wav").string();
  for (const char* mic : {"conv-mic.wav", "conv-mic-echo.wav"}) {
    SCOPED_TRACE(mic);
    info.you_file = (kFixtures / mic).string();
    std::vector<TranscriptTurn> turns;
    auto lang = transcribe_with(app, default_settings(), paths, info, folder, &turns);
    ASSERT_TRUE(lang.ok()) << lang.error().text;
    std::string listing;
    for (const auto& t : turns) listing += std::to_string(t.start) + " " + t.label + ": " + t.text + "\n";
    size_t matched = 0, after = 0;  // `after`: the transcript turn past the last match
    bool in_order = true;
    for (const auto& [user, start] : conv) {
      auto near = [&](size_t k) {
        return (turns[k].label == "You") == user && std::abs(double(turns[k].start) / 100 - start) <= 1.5;
      };
      std::optional<size_t> hit;
      for (size_t k = after; k < turns.size() && !hit; ++k)
        if (near(k)) hit = k;
      for (size_t k = 0; k < after && !hit; ++k)
        if (near(k)) hit = k;
      EXPECT_TRUE(hit) << (user ? "the user" : "the other side") << " at " << start << " s: no turn\n" << listing;
      if (!hit) continue;
      ++matched;
      in_order = in_order && *hit >= after;
      after = *hit + 1;
    }
    std::printf("%s: %zu of %zu turns matched\n%s", mic, matched, conv.size(), listing.c_str());
    RecordProperty(std::string(mic) + "_turns_matched", std::to_string(matched));
    EXPECT_TRUE(in_order) << listing;
  }
}

// One speech range of the other side holding two sentences 0.45 s apart (under the detector's 0.5 s of
// silence), the user's one-word answer in that pause: the user's word comes between the two sentences.
TEST_F(RealWeights, AnAnswerInAPauseOfTheOtherSideComesBetweenItsSentences) {
  const auto sidecar = nlohmann::json::parse(std::ifstream(kFixtures / "conv.json"));
  auto line = [&](const std::string& name, size_t k) {
    const auto& s = sidecar["segments"][k];
    const auto all = track(name);
    return std::vector<float>(all.begin() + long(s["start_s"].get<double>() * 16000),
                              all.begin() + long(s["end_s"].get<double>() * 16000));
  };
  const auto question = line("conv-call", 4), next = line("conv-call", 6), answer = line("conv-mic", 7);
  ASSERT_EQ(sidecar["segments"][7]["text"], "Right.");
  const size_t at = 8000, pause = 7200;  // the question at 0.5 s, the next sentence 0.45 s after it
  std::vector<float> call(at + question.size() + pause + next.size() + 16000, 0.0f), mic(call.size(), 0.0f);
  std::copy(question.begin(), question.end(), call.begin() + long(at));
  std::copy(next.begin(), next.end(), call.begin() + long(at + question.size() + pause));
  std::copy(answer.begin(), answer.end(), mic.begin() + long(at + question.size() + 480));
  testing::write_wav(dir.path / "call.wav", call, 16000);
  testing::write_wav(dir.path / "mic.wav", mic, 16000);
  recording::RecordingInfo info;
  info.folder = folder.string();
  info.call_kind = "MS Teams";
  info.you_file = (dir.path / "mic.wav").string();
  info.call_audio_file = (dir.path / "call.wav").string();
  std::vector<TranscriptTurn> turns;
  ::testing::internal::CaptureStderr();
  auto lang = transcribe_with(app, default_settings(), paths, info, folder, &turns);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lang.ok()) << lang.error().text;
  ASSERT_NE(log.find("call audio: voice detection (1 regions)"), std::string::npos) << log;
  std::string listing;
  for (const auto& t : turns) listing += std::to_string(t.start) + " " + t.label + ": " + t.text + "\n";
  std::printf("an answer in a pause:\n%s", listing.c_str());
  ASSERT_EQ(turns.size(), 3u) << listing;
  const char* labels[] = {"Other person", "You", "Other person"};
  const double starts[] = {0.5, (at + question.size() + 480) / 16000.0, (at + question.size() + pause) / 16000.0};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(turns[k].label, labels[k]) << listing;
    EXPECT_NEAR(double(turns[k].start) / 100, starts[k], 1.5) << listing;
  }
  const auto first = norm_words(turns[0].text), last = norm_words(turns[2].text);
  EXPECT_EQ(std::count(first.begin(), first.end(), "details"), 0) << listing;
  EXPECT_EQ(std::count(last.begin(), last.end(), "details"), 1) << listing;
}

}  // namespace
}  // namespace parlavine::transcription
