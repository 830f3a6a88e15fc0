// A call of two recorded human voices (fixtures/real/conv-real*, made by tests/fixtures/real-voices.sh)
// transcribed as a recording is: real voice detection, the real engine on the Whisper base weights, the call
// track and each microphone variant (headphones, and the call's echo through loudspeakers). Per variant it
// measures the user's words against bare whisper-cli on the user's voice alone, the other side's against bare
// whisper-cli on the call track, the user's lines that repeat what the other side was saying, and the share
// of the conversation's turns that the transcript's turns follow, and whether recording.wav says the other
// side's lines twice. Label real-weights; prints a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "models/threads.h"
#include "platform/shell/fake_shell.h"
#include "transcription/child_process.h"
#include "transcription/resample.h"
#include "transcription/testing/fake_engine.h"
#include "transcription/testing/word_error.h"
#include "transcription/transcription.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
using testing::norm_words;
using testing::word_error_rate;
using Words = std::vector<std::string>;

const fs::path kReal = fs::path(PARLAVINE_FIXTURES_DIR) / "real";
constexpr double kNear = 1.5;          // seconds: "at that moment", "starts where the turn does"
constexpr double kMinTurnS = 0.5;      // shorter utterances (backchannels) are no turn of the conversation
constexpr size_t kEchoWords = 4;       // consecutive words of the other side that make an echo line

struct Utterance {
  bool user;
  std::string text;
  double start_s, end_s;
};

struct Figures {
  std::string variant;
  double user_wer = 0, other_wer = 0;
  int echo_lines = 0;
  int echo_mixed = 0;  // the other side's lines heard twice in recording.wav
  int turns_matched = 0, turns = 0;
  std::string echo_examples;
};

// whisper-cli with its own defaults on one track: the text it reads there.
std::string bare_whisper(const fs::path& model, const fs::path& wav, const fs::path& out_base) {
  ChildSpec spec;
  spec.program = fs::path(PARLAVINE_BIN_DIR) / "whisper-engine" / "whisper-cli";
  spec.args = {"--model", model.string(), "--file", wav.string(), "--language", "en",
               "--threads", std::to_string(models::thread_count()), "--no-prints", "--output-txt",
               "--output-file", out_base.string()};
  auto run = run_child(spec);
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << "whisper-cli failed on " << wav << "\n"
                                               << (run.ok() ? run->stderr_text : run.error().text);
  return testing::read_file(out_base.string() + ".txt");
}

bool holds_run_of(const Words& line, const Words& other, size_t n) {
  if (line.size() < n || other.size() < n) return false;
  for (size_t i = 0; i + n <= line.size(); ++i)
    for (size_t j = 0; j + n <= other.size(); ++j)
      if (std::equal(line.begin() + long(i), line.begin() + long(i + n), other.begin() + long(j))) return true;
  return false;
}

class RealConversation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(model)) << "missing real weights: " << model;
    ASSERT_TRUE(fs::exists(kReal / "conv-real.json"))
        << "missing " << kReal / "conv-real.json" << ": run tests/fixtures/real-voices.sh " << kReal.string();
    sidecar = nlohmann::json::parse(std::ifstream(kReal / "conv-real.json"));
    duration_s = sidecar["samples"].get<double>() / sidecar["sample_rate"].get<double>();
    for (const auto& s : sidecar["segments"]) {
      lines.push_back({s["speaker"] == "user", s["text"], s["start_s"], s["end_s"]});
      if (s["backchannel"] || lines.back().end_s - lines.back().start_s < kMinTurnS) continue;
      if (turns.empty() || turns.back().user != lines.back().user) turns.push_back(lines.back());
    }
    for (const auto& n : sidecar["other_names"]) other_names.push_back(n);
    // The call track is the same in every variant: the engine reads it once.
    setenv("WHISPER_CLI", (fs::path(PARLAVINE_BIN_DIR) / "whisper-engine" / "whisper-cli").c_str(), 1);
    setenv("WHISPER_CACHE_DIR", (dir.path / "engine-answers").c_str(), 1);
    folder = dir.path / "2025-03-14 09.05 AM - Teams - Call";
    fs::create_directories(folder);
  }

  Figures measure(const nlohmann::json& variant, const Words& user_ref, const Words& other_ref,
                  std::string& transcript) {
    Figures f;
    f.variant = variant["name"];
    recording::RecordingInfo info;
    info.folder = folder.string();
    info.call_kind = "MS Teams";
    info.you_file = (kReal / variant["mic"].get<std::string>()).string();
    info.call_audio_file = (kReal / sidecar["call"].get<std::string>()).string();
    std::vector<TranscriptTurn> got;
    auto lang = transcribe_with(app, default_settings(), paths, info, folder, &got);
    EXPECT_TRUE(lang.ok()) << (lang.ok() ? "" : lang.error().text);
    transcript = testing::read_file(folder / "transcript.md");

    std::string user_text, other_text;
    for (size_t i = 0; i < got.size(); ++i) {
      const bool user = got[i].label == "You";
      EXPECT_TRUE(user || got[i].label == "Other person") << got[i].label;
      (user ? user_text : other_text) += got[i].text + " ";
      if (!user) continue;
      // A user's line repeating the other side: 4 consecutive words of a line said around the same time, or
      // one of the other side's names or places.
      const double from = got[i].start / 100.0, to = i + 1 < got.size() ? got[i + 1].start / 100.0 : duration_s;
      const Words mine = norm_words(got[i].text);
      bool echo = std::any_of(mine.begin(), mine.end(), [&](const std::string& w) {
        return std::find(other_names.begin(), other_names.end(), w) != other_names.end();
      });
      for (const auto& l : lines)
        echo = echo || (!l.user && l.start_s <= to + kNear && from - kNear <= l.end_s &&
                        holds_run_of(mine, norm_words(l.text), kEchoWords));
      if (echo) {
        ++f.echo_lines;
        f.echo_examples += "  \"" + got[i].text + "\"\n";
      }
    }
    f.user_wer = word_error_rate(user_ref, norm_words(user_text));

    // recording.wav: the call, with the microphone added over the user's speech only; over the other side's
    // lines far from any of the user's, what is added stays under 0.3 x the echo in the microphone.
    const auto load = [](const fs::path& p) {
      auto t = load_track_16k(p);
      EXPECT_TRUE(t.ok()) << p;
      return t.ok() ? std::move(*t) : std::vector<float>();
    };
    const auto mix = load(folder / "recording.wav"), call = load(kReal / sidecar["call"].get<std::string>());
    const auto mic = load(info.you_file), voice = load(kReal / "conv-real-mic.wav");
    auto rms_of_difference = [](const std::vector<float>& a, const std::vector<float>& b, double s_s, double e_s) {
      double sum = 0;
      const size_t s = size_t(s_s * 16000), e = std::min({size_t(e_s * 16000), a.size(), b.size()});
      for (size_t j = s; j < e; ++j) sum += (double(a[j]) - b[j]) * (double(a[j]) - b[j]);
      return e > s ? std::sqrt(sum / double(e - s)) : 0.0;
    };
    for (const auto& l : lines) {
      if (l.user) continue;
      bool alone = true;
      for (const auto& u : lines) alone = alone && !(u.user && u.start_s < l.end_s + 0.5 && l.start_s < u.end_s + 0.5);
      const double echo = rms_of_difference(mic, voice, l.start_s, l.end_s);
      if (alone && echo > 0 && rms_of_difference(mix, call, l.start_s, l.end_s) > 0.3 * echo) ++f.echo_mixed;
    }
    f.other_wer = word_error_rate(other_ref, norm_words(other_text));

    // Each turn of the conversation matched by its own transcript turn of the same side starting near it.
    std::vector<bool> used(got.size(), false);
    for (const auto& t : turns) {
      for (size_t i = 0; i < got.size(); ++i) {
        if (used[i] || (got[i].label == "You") != t.user || std::abs(got[i].start / 100.0 - t.start_s) > kNear) continue;
        used[i] = true;
        ++f.turns_matched;
        break;
      }
    }
    f.turns = int(turns.size());
    return f;
  }

  testing::TempDir dir{"real-conv"};
  shell::FakeShell app{dir.path};
  fs::path model = kReal / "ggml-base.bin";
  SpeechEnginePaths paths{model, fs::path(PARLAVINE_FIXTURES_DIR) / "ggml-silero-vad.bin",
                          fs::path(PARLAVINE_SOURCE_DIR) / "src/transcription/testing/cached_whisper_cli.sh", {}};
  fs::path folder;
  nlohmann::json sidecar;
  double duration_s = 0;
  std::vector<Utterance> lines, turns;
  Words other_names;
};

// Headphones: both sides within 0.25 WER of bare whisper-cli, 85 % of the turns followed. Loudspeakers, in
// every variant: nothing of the other side on the user's side, the user within 0.35 WER, 85 % of the turns.
TEST_F(RealConversation, EachSideKeepsItsWordsAndTheTurnsFollowTheSpeakers) {
  const Words user_ref = norm_words(bare_whisper(model, kReal / "conv-real-mic.wav", dir.path / "bare-mic"));
  const Words other_ref =
      norm_words(bare_whisper(model, kReal / sidecar["call"].get<std::string>(), dir.path / "bare-call"));
  ASSERT_FALSE(user_ref.empty());
  ASSERT_FALSE(other_ref.empty());
  ASSERT_GE(turns.size(), 8u);

  std::vector<Figures> table;
  for (const auto& variant : sidecar["variants"]) {
    SCOPED_TRACE(variant["name"].get<std::string>());
    std::string transcript;
    const Figures f = measure(variant, user_ref, other_ref, transcript);
    table.push_back(f);
    const bool headphones = f.variant == "headphones";
    const double share = double(f.turns_matched) / double(f.turns);
    EXPECT_LE(f.user_wer, headphones ? 0.25 : 0.35) << "the user's words\n" << transcript;
    if (headphones) EXPECT_LE(f.other_wer, 0.25) << "the other side's words\n" << transcript;
    EXPECT_EQ(f.echo_lines, 0) << "the other side written as the user's words:\n" << f.echo_examples << transcript;
    EXPECT_EQ(f.echo_mixed, 0) << "of the other side's lines heard twice in recording.wav";
    EXPECT_GE(share, 0.85) << f.turns_matched << " of " << f.turns << " turns followed\n" << transcript;
    RecordProperty(f.variant + "_user_wer", std::to_string(f.user_wer));
    RecordProperty(f.variant + "_other_wer", std::to_string(f.other_wer));
    RecordProperty(f.variant + "_echo_lines", std::to_string(f.echo_lines));
    RecordProperty(f.variant + "_echo_mixed", std::to_string(f.echo_mixed));
    RecordProperty(f.variant + "_turns_matched", std::to_string(f.turns_matched) + "/" + std::to_string(f.turns));
  }
  std::printf("\n| variant | user WER | other WER | other side as the user's | heard twice | turns matched |\n"
              "|---|---|---|---|---|---|\n");
  for (const auto& f : table)
    std::printf("| %s | %.2f | %.2f | %d | %d | %d of %d (%.0f %%) |\n", f.variant.c_str(), f.user_wer, f.other_wer,
                f.echo_lines, f.echo_mixed, f.turns_matched, f.turns, 100.0 * f.turns_matched / f.turns);
}

}  // namespace
}  // namespace parlavine::transcription
