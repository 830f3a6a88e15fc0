// A played conversation recorded by the real capture (audio server of scripts/test-env.sh): the other side
// through the speaker "vspeaker", the user through the microphone feed "micfeed", turns alternating with
// pauses, while a stand-in Teams (a copy of pacat named teams-for-linux) records from the microphone as the
// meeting app does. Transcribed with the real resampling and voice detection, by a stand-in engine that answers
// known segments and by the real whisper-cli on the tiny model.
#include <gtest/gtest.h>

#include <thread>

#include "platform/audio/audio.h"
#include "platform/desktop/desktop.h"
#include "platform/shell/fake_shell.h"
#include "recording/capture.h"
#include "recording/detection.h"
#include "recording/testing/processes.h"
#include "transcription/child_process.h"
#include "transcription/speakers.h"
#include "transcription/testing/fake_engine.h"
#include "transcription/testing/word_error.h"
#include "transcription/transcription.h"
#include "transcription/wav.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const fs::path kFixtures = PARLAVINE_FIXTURES_DIR;

double seconds_of(const std::string& at) { return std::stoi(at.substr(0, 2)) * 60 + std::stoi(at.substr(3, 2)); }

TEST(CapturedConversation, BecomesAlternatingTurnsAtTheirTimes) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/test-env.sh";
  testing::TempDir dir("capture");
  fs::path tracks = dir.path / "tracks";
  fs::path folder = dir.path / "2025-03-14 09.05 AM - Teams - Call";
  fs::create_directories(tracks);
  fs::create_directories(folder);

  auto audio = audio::make_pulse_audio_system("parlavine-transcription-test");
  recording::testing::StandInTeams teams(dir.path);
  ASSERT_TRUE(teams.on_microphone(audio.get())) << "the stand-in Teams is not seen on the microphone";
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto start = recording::SteadyClock::now();
  auto mic = recording::spawn_capture_thread(
      {stop, start, "mic-capture", audio::CaptureDevice::kMicrophone, tracks / "mic.wav", audio.get(), nullptr});
  auto call = recording::spawn_capture_thread(
      {stop, start, "system-capture", audio::CaptureDevice::kSystemOutput, tracks / "call.wav", audio.get(), nullptr});
  ASSERT_TRUE(mic.ok()) << mic.error().text;
  ASSERT_TRUE(call.ok()) << call.error().text;

  // Each fixture has 0.5 s of silence before its sentence.
  struct Play {
    double at_s;
    const char* sink;
    const char* file;
  } plays[] = {{0.5, "vspeaker", "speech-en.wav"}, {7.0, "micfeed", "speech-fr.wav"}, {13.0, "vspeaker", "speech-en.wav"}};
  std::vector<double> spoken;
  for (const auto& p : plays) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(p.at_s));
    spoken.push_back(std::chrono::duration<double>(recording::SteadyClock::now() - start).count() + 0.5);
    auto r = run_child({"/usr/bin/paplay", {"-d", p.sink, (kFixtures / p.file).string()}, {}, 30000ms});
    ASSERT_TRUE(r.ok()) << r.error().text;
    ASSERT_EQ(r->exit_code.value_or(-1), 0) << r->stderr_text;
  }
  std::this_thread::sleep_until(start + 20s);
  stop->store(true);
  EXPECT_FALSE(mic->join());
  EXPECT_FALSE(call->join());

  shell::FakeShell app(dir.path);
  recording::RecordingInfo info;
  info.folder = folder.string();
  info.you_file = (tracks / "mic.wav").string();
  info.call_audio_file = (tracks / "call.wav").string();
  info.call_kind = "MS Teams";
  testing::set_plan(dir.path, {{"segments_from_audio", true},
                               {"counter_file", (dir.path / "count").string()},
                               {"texts_by_run", {{"First from the other side.", "Third from the other side."},
                                                 {"Second from me."}}}});
  SpeechEnginePaths paths{kFixtures / "whisper-tiny-random.bin", kFixtures / "ggml-silero-vad.bin", FAKE_WHISPER_CLI, {}};
  auto lang = transcribe_with(app, default_settings(), paths, info, folder);
  ASSERT_TRUE(lang.ok()) << lang.error().text;
  std::string transcript = testing::read_file(folder / "transcript.md");
  auto rows = turn_rows(transcript);
  ASSERT_EQ(rows.size(), 3u) << transcript;
  const char* labels[] = {"Other person", "You", "Other person"};
  const char* texts[] = {"First from the other side.", "Second from me.", "Third from the other side."};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].label, labels[i]);
    EXPECT_EQ(rows[i].text, texts[i]);
    EXPECT_NEAR(seconds_of(rows[i].at), spoken[i], 1.0) << rows[i].at;
  }
  auto mix = WavReader::open(folder / "recording.wav");
  ASSERT_TRUE(mix.ok());
  auto mic_len = WavReader::open(tracks / "mic.wav").value().frames();
  auto call_len = WavReader::open(tracks / "call.wav").value().frames();
  EXPECT_EQ(mix->frames(), std::max(mic_len, call_len));

  // The same recording through the real engine on the random tiny model: a valid transcript.
  paths.engine = fs::path(PARLAVINE_BIN_DIR) / "whisper-engine" / "whisper-cli";
  auto real = transcribe_with(app, default_settings(), paths, info, folder);
  ASSERT_TRUE(real.ok()) << real.error().text;
  std::string t = testing::read_file(folder / "transcript.md");
  EXPECT_EQ(t.rfind("# MS Teams\n\n**Call:** MS Teams  \n**Participants:** You, Other person  \n**Recorded:** 2025-03-14 09.05 AM\n\n---\n\n", 0), 0u) << t;
  for (const auto& r : turn_rows(t)) EXPECT_TRUE(r.label == "You" || r.label == "Other person");

  // And through the real Whisper base weights: the spoken words, in the other side's turns.
  paths.large_model = kFixtures / "real" / "ggml-base.bin";
  ASSERT_TRUE(fs::exists(paths.large_model)) << "missing real weights: " << paths.large_model;
  ASSERT_TRUE(transcribe_with(app, default_settings(), paths, info, folder).ok());
  std::string base = testing::read_file(folder / "transcript.md");
  std::string other, mine;
  for (const auto& r : turn_rows(base)) (r.label == "Other person" ? other : mine) += r.text + " ";
  std::string en = testing::spoken_sentences(kFixtures, "speech-en");
  std::string fr = testing::spoken_sentences(kFixtures, "speech-fr");
  double wer_en = testing::word_error_rate(testing::norm_words(en + en), testing::norm_words(other));
  double wer_fr = testing::word_error_rate(testing::norm_words(fr), testing::norm_words(mine));
  std::printf("captured conversation, real weights: word error rate English %.1f%% (heard: %s), French %.1f%% (heard: %s)\n",
              wer_en * 100, other.c_str(), wer_fr * 100, mine.c_str());
  EXPECT_LE(wer_en, 0.30) << base;
}

}  // namespace
}  // namespace parlavine::transcription
