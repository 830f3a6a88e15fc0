// Calls of two recorded human voices (fixtures/real/conv-*, made by tests/fixtures/real-voices.sh)
// transcribed as a recording is: real voice detection, the real engine on the Whisper base weights, the call
// track and a microphone (headphones, the call's echo through loudspeakers in a room, the user's voice
// returned in the call). Per microphone it measures the user's words against bare whisper-cli on the user's
// voice alone, the other side's against bare whisper-cli on the call track, the user's lines that repeat what
// the other side was saying, the share of the conversation's turns that the transcript's turns follow, and
// whether recording.wav says the other side's lines twice. Label real-weights; prints tables.
//
// The loudspeaker scenes run on both conversations; PARLAVINE_ECHO_GRID=all runs every scene of the grid
// (bench/echo-grid.sh), else a few of each kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "models/threads.h"
#include "platform/shell/fake_shell.h"
#include "transcription/child_process.h"
#include "transcription/resample.h"
#include "transcription/echo/testing/echo_scene.h"
#include "transcription/testing/fake_engine.h"
#include "transcription/testing/wav_fixture.h"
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
// The scenes CI runs: the user's voice returned in the call (which failed before), and one of each kind.
const std::string kCiScenes[] = {
    "conv-real, sidetone 30 ms 10 dB", "conv-real, sidetone 30 ms 20 dB", "conv-real, sidetone 100 ms 10 dB",
    "conv-real, sidetone 100 ms 20 dB", "conv-real, sidetone 200 ms 10 dB", "conv-real, sidetone 200 ms 20 dB",
    "conv-steady, sidetone 30 ms 10 dB", "conv-steady, sidetone 30 ms 20 dB", "conv-steady, sidetone 100 ms 10 dB",
    "conv-steady, sidetone 100 ms 20 dB", "conv-steady, sidetone 200 ms 10 dB", "conv-steady, sidetone 200 ms 20 dB",
    "conv-real, 3 dB 40 ms dry noise -62", "conv-steady, 20 dB 150 ms reverb noise -62",
    "conv-real, 15 dB 300 ms reverb noise -62", "conv-steady, 15 dB -30 ms reverb noise -62",
    "conv-real, 15 dB 60 ms reverb noise -50", "conv-steady, headphones"};

struct Utterance {
  bool user;
  std::string text;
  double start_s, end_s;
};

struct Figures {
  std::string conversation, variant;
  double user_wer = 0, other_wer = 0;
  int echo_lines = 0;
  int user_in_call = 0;  // the other side's lines repeating the user
  int echo_mixed = 0;  // the other side's lines heard twice in recording.wav
  int turns_matched = 0, turns = 0;
  std::string echo_examples, user_examples;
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

// One conversation of fixtures/real and what bare whisper-cli reads on each side alone.
struct Recorded {
  std::string name;
  nlohmann::json sidecar;
  double duration_s = 0;
  std::vector<Utterance> lines, turns;
  Words other_names, user_ref, other_ref;
};

class RealConversation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(model)) << "missing real weights: " << model;
    // The call track is the same for every microphone: the engine reads it once.
    setenv("WHISPER_CLI", (fs::path(PARLAVINE_BIN_DIR) / "whisper-engine" / "whisper-cli").c_str(), 1);
    setenv("WHISPER_CACHE_DIR", (dir.path / "engine-answers").c_str(), 1);
    folder = dir.path / "2025-03-14 09.05 AM - Teams - Call";
    fs::create_directories(folder);
  }

  Recorded load(const std::string& name) {
    Recorded r;
    r.name = name;
    const fs::path json = kReal / (name + ".json");
    EXPECT_TRUE(fs::exists(json)) << "missing " << json << ": run tests/fixtures/real-voices.sh " << kReal.string();
    if (!fs::exists(json)) return r;
    r.sidecar = nlohmann::json::parse(std::ifstream(json));
    r.duration_s = r.sidecar["samples"].get<double>() / r.sidecar["sample_rate"].get<double>();
    for (const auto& s : r.sidecar["segments"]) {
      r.lines.push_back({s["speaker"] == "user", s["text"], s["start_s"], s["end_s"]});
      if (s["backchannel"] || r.lines.back().end_s - r.lines.back().start_s < kMinTurnS) continue;
      if (r.turns.empty() || r.turns.back().user != r.lines.back().user) r.turns.push_back(r.lines.back());
    }
    for (const auto& n : r.sidecar["other_names"]) r.other_names.push_back(n);
    r.user_ref = norm_words(bare_whisper(model, kReal / (name + "-mic.wav"), dir.path / ("bare-mic-" + name)));
    r.other_ref = norm_words(bare_whisper(model, kReal / r.sidecar["call"].get<std::string>(),
                                          dir.path / ("bare-call-" + name)));
    EXPECT_FALSE(r.user_ref.empty());
    EXPECT_FALSE(r.other_ref.empty());
    return r;
  }

  // The recording of `call` and `mic` transcribed; `voice` is the microphone without the echo.
  Figures measure(const Recorded& r, const std::string& variant, const fs::path& mic_path, const fs::path& call_path,
                  const fs::path& voice_path, std::string& transcript) {
    Figures f;
    f.conversation = r.name;
    f.variant = variant;
    recording::RecordingInfo info;
    info.folder = folder.string();
    info.call_kind = "MS Teams";
    info.you_file = mic_path.string();
    info.call_audio_file = call_path.string();
    std::vector<TranscriptTurn> got;
    auto lang = transcribe_with(app, default_settings(), paths, info, folder, &got);
    EXPECT_TRUE(lang.ok()) << (lang.ok() ? "" : lang.error().text);
    transcript = testing::read_file(folder / "transcript.md");

    std::string user_text, other_text;
    for (size_t i = 0; i < got.size(); ++i) {
      const bool user = got[i].label == "You";
      EXPECT_TRUE(user || got[i].label == "Other person") << got[i].label;
      (user ? user_text : other_text) += got[i].text + " ";
      const double from = got[i].start / 100.0, to = i + 1 < got.size() ? got[i + 1].start / 100.0 : r.duration_s;
      const Words mine = norm_words(got[i].text);
      if (!user) {
        // The other side's line repeating the user: 4 consecutive words of a line of the user around then.
        bool repeats = false;
        for (const auto& l : r.lines)
          repeats = repeats || (l.user && l.start_s <= to + kNear && from - kNear <= l.end_s &&
                                holds_run_of(mine, norm_words(l.text), kEchoWords));
        if (repeats) {
          ++f.user_in_call;
          f.user_examples += "  \"" + got[i].text + "\"\n";
        }
        continue;
      }
      // A user's line repeating the other side: 4 consecutive words of a line said around the same time, or
      // one of the other side's names or places.
      bool echo = std::any_of(mine.begin(), mine.end(), [&](const std::string& w) {
        return std::find(r.other_names.begin(), r.other_names.end(), w) != r.other_names.end();
      });
      for (const auto& l : r.lines)
        echo = echo || (!l.user && l.start_s <= to + kNear && from - kNear <= l.end_s &&
                        holds_run_of(mine, norm_words(l.text), kEchoWords));
      if (echo) {
        ++f.echo_lines;
        f.echo_examples += "  \"" + got[i].text + "\"\n";
      }
    }
    f.user_wer = word_error_rate(r.user_ref, norm_words(user_text));
    f.other_wer = word_error_rate(r.other_ref, norm_words(other_text));

    // recording.wav: the call, with the microphone added over the user's speech only; over the other side's
    // lines, where they are more than 0.5 s from any of the user's, what is added stays under 0.3 x the echo
    // in the microphone.
    const auto load_wav = [](const fs::path& p) {
      auto t = load_track_16k(p);
      EXPECT_TRUE(t.ok()) << p;
      return t.ok() ? std::move(*t) : std::vector<float>();
    };
    // recording.wav holds the call as the transcription read it: read back, it is compared with the call read
    // twice over.
    testing::write_wav(dir.path / "call-as-read.wav", load_wav(call_path), 16000);
    const auto mix = load_wav(folder / "recording.wav"), call = load_wav(dir.path / "call-as-read.wav");
    const auto mic = load_wav(mic_path), voice = load_wav(voice_path);
    const size_t n = std::min({mix.size(), call.size(), mic.size(), voice.size()});
    for (const auto& l : r.lines) {
      if (l.user) continue;
      double added = 0, echo = 0;
      size_t count = 0;
      for (size_t j = size_t(l.start_s * 16000); j < std::min(n, size_t(l.end_s * 16000)); ++j) {
        const double t = double(j) / 16000;
        bool far = true;
        for (const auto& u : r.lines) far = far && !(u.user && u.start_s - 0.5 < t && t < u.end_s + 0.5);
        if (!far) continue;
        added += (double(mix[j]) - call[j]) * (double(mix[j]) - call[j]);
        echo += (double(mic[j]) - voice[j]) * (double(mic[j]) - voice[j]);
        ++count;
      }
      if (count < 8000) continue;  // under 0.5 s far from the user
      echo = std::sqrt(echo / double(count));
      if (echo > 1e-4 && std::sqrt(added / double(count)) > 0.3 * echo) ++f.echo_mixed;
    }

    // Each turn of the conversation matched by its own transcript turn of the same side starting near it.
    std::vector<bool> used(got.size(), false);
    for (const auto& t : r.turns) {
      for (size_t i = 0; i < got.size(); ++i) {
        if (used[i] || (got[i].label == "You") != t.user || std::abs(got[i].start / 100.0 - t.start_s) > kNear) continue;
        used[i] = true;
        ++f.turns_matched;
        break;
      }
    }
    f.turns = int(r.turns.size());
    return f;
  }

  // A scene of the conversation's voices made and transcribed.
  Figures measure_scene(const Recorded& r, const testing::Conversation& c, const testing::EchoScene& scene,
                        std::string& transcript) {
    const testing::SceneTracks t = testing::make_scene(c, scene);
    const fs::path call = dir.path / "scene-call.wav", mic = dir.path / "scene-mic.wav";
    testing::write_wav(call, t.call, 16000);
    testing::write_wav(mic, t.mic, 16000);
    std::vector<float> voice(t.mic.size());
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = t.mic[i] - t.mic_echo[i];
    testing::write_wav(dir.path / "scene-voice.wav", voice, 16000);
    return measure(r, scene.name, mic, call, dir.path / "scene-voice.wav", transcript);
  }

  // Nothing of the other side on the user's side, the user within `user_wer` of bare whisper-cli, 85 % of
  // the turns; the figures kept for the table.
  void check(const Figures& f, double user_wer, const std::string& transcript) {
    const double share = double(f.turns_matched) / double(f.turns);
    EXPECT_LE(f.user_wer, user_wer) << "the user's words\n" << transcript;
    EXPECT_EQ(f.echo_lines, 0) << "the other side written as the user's words:\n" << f.echo_examples << transcript;
    EXPECT_EQ(f.echo_mixed, 0) << "of the other side's lines heard twice in recording.wav";
    EXPECT_GE(share, 0.85) << f.turns_matched << " of " << f.turns << " turns followed\n" << transcript;
    const std::string key = f.conversation + "_" + f.variant;
    RecordProperty(key + "_user_wer", std::to_string(f.user_wer));
    RecordProperty(key + "_echo_lines", std::to_string(f.echo_lines));
    RecordProperty(key + "_user_in_call", std::to_string(f.user_in_call));
    RecordProperty(key + "_turns_matched", std::to_string(f.turns_matched) + "/" + std::to_string(f.turns));
    table.push_back(f);
  }

  void print_table() const {
    std::printf("\n| conversation | microphone | user WER | other WER | other side as the user's | user as the other side's "
                "| heard twice | turns matched |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& f : table)
      std::printf("| %s | %s | %.2f | %.2f | %d | %d | %d | %d of %d (%.0f %%) |\n", f.conversation.c_str(), f.variant.c_str(),
                  f.user_wer, f.other_wer, f.echo_lines, f.user_in_call, f.echo_mixed, f.turns_matched, f.turns,
                  100.0 * f.turns_matched / f.turns);
  }

  testing::TempDir dir{"real-conv"};
  shell::FakeShell app{dir.path};
  fs::path model = kReal / "ggml-base.bin";
  SpeechEnginePaths paths{model, fs::path(PARLAVINE_FIXTURES_DIR) / "ggml-silero-vad.bin",
                          fs::path(PARLAVINE_SOURCE_DIR) / "src/transcription/testing/cached_whisper_cli.sh", {}};
  fs::path folder;
  std::vector<Figures> table;
};

// The recorded microphone variants. Headphones: both sides within 0.25 WER of bare whisper-cli, 85 % of the
// turns followed. Loudspeakers, in every variant: nothing of the other side on the user's side, the user
// within 0.35 WER, 85 % of the turns.
TEST_F(RealConversation, EachSideKeepsItsWordsAndTheTurnsFollowTheSpeakers) {
  const Recorded r = load("conv-real");
  ASSERT_FALSE(r.user_ref.empty() || r.other_ref.empty());
  ASSERT_GE(r.turns.size(), 8u);
  for (const auto& variant : r.sidecar["variants"]) {
    const std::string name = variant["name"];
    SCOPED_TRACE(name);
    std::string transcript;
    const Figures f = measure(r, name, kReal / variant["mic"].get<std::string>(),
                              kReal / r.sidecar["call"].get<std::string>(), kReal / "conv-real-mic.wav", transcript);
    if (name == "headphones") EXPECT_LE(f.other_wer, 0.25) << "the other side's words\n" << transcript;
    check(f, name == "headphones" ? 0.25 : 0.35, transcript);
  }
  print_table();
}

// The scenes of a loudspeaker call made from the recorded voices, at every level, delay, room and noise
// floor, on a conversation with its own rhythm and on one whose every answer comes 0.5 s after the other
// side stops; headphones with the user's voice returned in the call 30-200 ms later.
TEST_F(RealConversation, EchoOfEveryLoudspeakerStaysOnTheCallsSide) {
  // "all", or the scenes whose name holds it; a name with "returned" picks from the scenes of the user's voice
  // returned ("returned" alone: all of them). The calls, comma-separated (PARLAVINE_ECHO_CALLS), else conv-real
  // and conv-steady.
  const char* grid = std::getenv("PARLAVINE_ECHO_GRID");
  const bool returned = grid && std::string(grid).find("returned") != std::string::npos;
  const bool all = grid && (std::string(grid) == "all" || std::string(grid) == "returned");
  std::vector<std::string> calls;
  std::stringstream names(std::getenv("PARLAVINE_ECHO_CALLS") ? std::getenv("PARLAVINE_ECHO_CALLS") : "conv-real,conv-steady");
  for (std::string name; std::getline(names, name, ',');) calls.push_back(name);
  for (const std::string& name : calls) {
    const Recorded r = load(name);
    ASSERT_FALSE(r.user_ref.empty() || r.other_ref.empty());
    const testing::Conversation c = testing::load_conversation(kReal, name);
    for (const auto& scene : returned ? testing::returned_voice_grid() : testing::echo_grid()) {
      const std::string what = name + ", " + scene.name;
      if (grid ? !all && what.find(grid) == std::string::npos
               : std::find(std::begin(kCiScenes), std::end(kCiScenes), what) == std::end(kCiScenes))
        continue;
      SCOPED_TRACE(what);
      std::string transcript;
      const Figures f = measure_scene(r, c, scene, transcript);
      check(f, scene.echo ? 0.35 : 0.25, transcript);
    }
  }
  print_table();
}

// Headphones, with the user's voice returned in the call 30-500 ms later and 6-20 dB under it: the user's
// words stay the user's (within 0.25 WER of bare whisper-cli), nothing of either side is written under the
// other, and 85 % of the turns follow. PARLAVINE_ECHO_GRID=all runs every delay and level on both
// conversations, else the scenes of kReturnedCiScenes.
TEST_F(RealConversation, TheUsersVoiceReturnedAtAnyDelayStaysTheUsers) {
  static const std::string kReturnedCiScenes[] = {"conv-real, returned 100 ms 6 dB"};
  const char* grid = std::getenv("PARLAVINE_ECHO_GRID");
  const bool all = grid && std::string(grid) == "all";
  for (const std::string name : {"conv-real", "conv-steady"}) {
    std::optional<Recorded> r;
    std::optional<testing::Conversation> c;
    for (double delay_ms : {30.0, 100.0, 200.0, 300.0, 500.0}) {
      for (double below : {6.0, 10.0, 15.0, 20.0}) {
        char variant[64];
        std::snprintf(variant, sizeof variant, "returned %.0f ms %.0f dB", delay_ms, below);
        const std::string what = name + ", " + variant;
        if (grid ? !all && what.find(grid) == std::string::npos
                 : std::find(std::begin(kReturnedCiScenes), std::end(kReturnedCiScenes), what) == std::end(kReturnedCiScenes))
          continue;
        SCOPED_TRACE(what);
        if (!r) {
          r = load(name);
          ASSERT_FALSE(r->user_ref.empty() || r->other_ref.empty());
          c = testing::load_conversation(kReal, name);
        }
        testing::EchoScene scene;
        scene.name = variant;
        scene.echo = false, scene.sidetone_delay_s = delay_ms / 1000, scene.sidetone_below_db = below;
        std::string transcript;
        const Figures f = measure_scene(*r, *c, scene, transcript);
        check(f, 0.25, transcript);
        EXPECT_EQ(f.user_in_call, 0) << "the user's words written under the other side:\n" << f.user_examples << transcript;
      }
    }
  }
  print_table();
}

}  // namespace
}  // namespace parlavine::transcription
