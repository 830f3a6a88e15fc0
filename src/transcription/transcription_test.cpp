#include "transcription/transcription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/settings.h"
#include "platform/shell/fake_shell.h"
#include "transcription/mix.h"
#include "transcription/resample.h"
#include "transcription/testing/fake_engine.h"
#include "transcription/testing/wav_fixture.h"
#include "transcription/vad.h"
#include "transcription/wav.h"

namespace parlavine::transcription {

// Turns print as their start, label and text in failure messages.
void PrintTo(const TranscriptTurn& t, std::ostream* os) { *os << t.start << " " << t.label << ": " << t.text; }

namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::set_plan;
using testing::TempDir;
const fs::path kFixtures = PARLAVINE_FIXTURES_DIR;

// Pieces (label, text, start, end, range) of the call and the microphone, and the turns they make.
TEST(MergeTurns, TurnsFollowTheSpeakers) {
  std::string words119, words120;
  for (int i = 0; i < 119; ++i) words119 += (i ? " w" : "w");
  words120 = words119 + " w";
  using Pieces = std::vector<TrackTurn>;
  using Turns = std::vector<TranscriptTurn>;
  struct Case {
    const char* name;
    Pieces call, mic;
    Turns turns;
  } cases[] = {
      {"by start, the call first on equal starts; joined while the earlier turn has <= 119 words",
       {{{"Ana", "a", 100}, 110, 0}, {{"Ana", words119, 500}, 600, 1}, {{"Ana", "c", 900}, 950, 2}},
       {{{"You", "y", 100}, 120, 0}, {{"You", "z", 200}, 250, 1}},
       {{"Ana", "a", 100}, {"You", "y z", 100}, {"Ana", words119 + " c", 500}}},
      {"a turn of 120 words starts a new turn, unless the piece goes on in its range",
       {{{"Ana", words120, 0}, 50, 0}, {{"Ana", "next", 60}, 70, 1}, {{"Ana", "more", 80}, 90, 1}},
       {},
       {{"Ana", words120, 0}, {"Ana", "next more", 60}}},
      {"an answer in a pause of the other side's range splits it",
       {{{"Ana", "Hello, I'm Sheila.", 1000}, 1060, 0}},
       {{{"You", "Hello? Oh hello.", 830}, 1000, 0}, {{"You", "I mean okay.", 1060}, 1470, 0}},
       {{"You", "Hello? Oh hello.", 830}, {"Ana", "Hello, I'm Sheila.", 1000}, {"You", "I mean okay.", 1060}}},
      {"an answer over the end of a piece splits the range at the pause after it",
       {{{"Ana", "A big job, was it not?", 1589}, 2045, 0}, {{"Ana", "We will send it.", 2127}, 2674, 0}},
       {{{"You", "Yes, very short.", 1955}, 2087, 0}},
       {{"Ana", "A big job, was it not?", 1589}, {"You", "Yes, very short.", 1955}, {"Ana", "We will send it.", 2127}}},
      {"a side's pieces stay apart while the other side speaks between them, though it began earlier",
       {{{"Ana", "We will send you the details.", 2127}, 2674, 0}},
       {{{"You", "Right.", 2309}, 2351, 0}, {{"You", "Thank you.", 2704}, 2858, 1}},
       {{"Ana", "We will send you the details.", 2127}, {"You", "Right.", 2309}, {"You", "Thank you.", 2704}}},
      {"the end of a turn begun before both pieces, under 0.5 s between them, leaves them joined",
       {{{"Ana", "A big job, was it not?", 1589}, 2045, 0}},
       {{{"You", "Yes.", 1984}, 2000, 0}, {{"You", "Very short.", 2018}, 2087, 1}},
       {{"Ana", "A big job, was it not?", 1589}, {"You", "Yes. Very short.", 1984}}},
      {"a backchannel while the side speaks leaves its pieces joined",
       {{{"Ana", "one two", 0}, 500, 0}, {{"Ana", "three", 560}, 800, 0}, {{"Ana", "four", 900}, 950, 1}},
       {{{"You", "mm", 200}, 230, 0}},
       {{"Ana", "one two three four", 0}, {"You", "mm", 200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackTranscript call{c.call, &kLanguages[0], 10}, mic{c.mic, &kLanguages[0], 10};
    EXPECT_EQ(merge_turns({call, mic}), c.turns);
  }
}

// Through the engine (the fake one: a segment per burst of sound): the user's one speech range holds two
// utterances with the other side's answer in the pause between them.
TEST(MergeTurns, AnswerInAPauseOfTheOtherSidesRangeComesBetween) {
  TempDir dir{"turns"};
  SpeechEnginePaths paths{"large.bin", "vad.bin", FAKE_WHISPER_CLI, "small.bin"};
  std::vector<float> mic(16000 * 4, 0.0f), call(16000 * 4, 0.0f);
  std::fill(mic.begin() + 8000, mic.begin() + 24000, 0.3f);     // 0.5-1.5 s
  std::fill(mic.begin() + 36800, mic.begin() + 52800, 0.3f);    // 2.3-3.3 s
  std::fill(call.begin() + 25600, call.begin() + 33600, 0.3f);  // 1.6-2.1 s
  const std::vector<SpeechRange> mic_ranges{{4800, 56000}}, call_ranges{{24000, 36000}};
  set_plan(dir.path, {{"segments_from_audio", true},
                      {"counter_file", (dir.path / "count").string()},
                      {"texts_by_run", {{"Yes."}, {"Hello there.", "How are you?"}}}});
  auto other = transcribe_track(paths, call, call_ranges, "Ana", &kLanguages[0], kLanguages[0]);
  auto you = transcribe_track(paths, mic, mic_ranges, "You", &kLanguages[0], kLanguages[0]);
  ASSERT_TRUE(other.ok() && you.ok());
  EXPECT_EQ(merge_turns({*other, *you}),
            (std::vector<TranscriptTurn>{{"You", "Hello there.", 60}, {"Ana", "Yes.", 170}, {"You", "How are you?", 240}}));
}

TEST(TranscriptLanguage, MoreSpeechWinsMicOnTies) {
  TrackTranscript en{{}, &kLanguages[0], 100}, fr{{}, &kLanguages[1], 100}, none{{}, nullptr, 0};
  EXPECT_EQ(transcript_language({en, fr}, nullptr), &kLanguages[1]);
  fr.speech_centiseconds = 99;
  EXPECT_EQ(transcript_language({en, fr}, nullptr), &kLanguages[0]);
  EXPECT_EQ(transcript_language({none, none}, &kLanguages[1]), &kLanguages[1]);
  EXPECT_EQ(transcript_language({none}, nullptr), &kLanguages[0]);
}

TEST(TranscriptHeaderValues, TitleParticipantsRecorded) {
  recording::RecordingInfo info;
  info.folder = "/x/2025-03-14 09.05 AM - Teams - Sync";
  info.call_kind = "MS Teams";
  info.call_audio_file = "/missing/call.wav";
  auto h = transcript_header(info);
  EXPECT_EQ(h.title, "MS Teams");
  EXPECT_EQ(h.participants, "You, Other person");
  EXPECT_EQ(h.recorded, "2025-03-14 09.05 AM");
  info.meeting_subject = "Interview";
  info.self_name = "";
  info.other_party = "Ana, Bo";
  info.call_audio_file.reset();
  info.folder = "/x/short";
  h = transcript_header(info);
  EXPECT_EQ(h.title, "Interview");
  EXPECT_EQ(h.participants, ", Ana, Bo");
  EXPECT_EQ(h.recorded, "");
}

TEST(DurationText, DebugForm) {
  using namespace std::chrono;
  EXPECT_EQ(duration_text(nanoseconds(0)), "0ns");
  EXPECT_EQ(duration_text(nanoseconds(1500)), "1.5\xC2\xB5s");
  EXPECT_EQ(duration_text(milliseconds(250)), "250ms");
  EXPECT_EQ(duration_text(nanoseconds(1234567890)), "1.23456789s");
  EXPECT_EQ(duration_text(seconds(3)), "3s");
}

TEST(CleanTranscript, TurnLinesOnly) {
  std::string text = "# T\r\n\r\n**[00:01] You:** and slash or jon  \r\n\r\n**Call:** slash\n**[00:02] A:** ok";
  EXPECT_EQ(clean_transcript_text(text, {{"jon", "John"}}),
            "# T\r\n\r\n**[00:01] You:** and/or John\n\r\n**Call:** slash\n**[00:02] A:** ok");
}

// A recording folder and raw tracks made from the speech fixtures: the other side speaks at 1 s and
// 14 s, the user at 8 s.
class TranscribeRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("PARLAVINE_DEBUG_DIR");
    fs::create_directories(dir.path / "data" / "models");
    fs::create_directories(dir.path / "res" / "whisper-engine");
    fs::copy_file(FAKE_WHISPER_CLI, dir.path / "res" / "whisper-engine" / "whisper-cli");
    fs::copy_file(kFixtures / "ggml-silero-vad.bin", dir.path / "data" / "models" / "ggml-silero-v5.1.2.bin");
    std::ofstream(dir.path / "data" / "models" / "ggml-large-v3-turbo-q5_0.bin").close();
    fs::resize_file(dir.path / "data" / "models" / "ggml-large-v3-turbo-q5_0.bin", 574041195);
    std::ofstream(dir.path / "data" / "models" / "ggml-base.en.bin") << "old";
    folder = dir.path / "2025-03-14 09.05 AM - Teams - Interview";
    fs::create_directories(folder);
    auto en = load_track_16k(kFixtures / "speech-en.wav").value();
    auto fr = load_track_16k(kFixtures / "speech-fr.wav").value();
    std::vector<float> call(16000 * 21, 0.0f), mic(16000 * 20, 0.0f);
    std::copy(en.begin(), en.end(), call.begin() + 16000);
    std::copy(en.begin(), en.end(), call.begin() + 16000 * 14);
    std::copy(fr.begin(), fr.end(), mic.begin() + 16000 * 8);
    testing::write_wav(dir.path / "mic.wav", mic, 16000);
    testing::write_wav(dir.path / "call.wav", call, 16000);
    info.folder = folder.string();
    info.you_file = (dir.path / "mic.wav").string();
    info.call_audio_file = (dir.path / "call.wav").string();
    info.call_kind = "MS Teams";
    info.meeting_subject = "Interview";
    info.other_party = "Ana";
  }

  TempDir dir{"transcribe"};
  fs::path folder;
  recording::RecordingInfo info;
};

TEST_F(TranscribeRecording, TwoTracksBecomeTurnsInTimeOrderAndAMix) {
  shell::FakeShell app(dir.path, dir.path / "res");
  Settings settings = default_settings();
  settings.learned_fixes = {{"salut", "Salut"}};
  ASSERT_TRUE(persist_settings(app, settings).ok());
  set_plan(dir.path, {{"segments_from_audio", true},
                      {"counter_file", (dir.path / "count").string()},
                      {"texts_by_run", {{"Hello and slash or.", "Bye now."}, {"salut"}}}});
  ::testing::internal::CaptureStderr();
  auto lang = transcribe_recording(app, info, folder);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lang.ok()) << lang.error().text;
  EXPECT_EQ(*lang, &kLanguages[0]);
  EXPECT_EQ(read_file(folder / "transcript.md"),
            "# Interview\n\n**Call:** MS Teams  \n**Participants:** You, Ana  \n**Recorded:** 2025-03-14 09.05 AM\n\n"
            "---\n\n**[00:01] Ana:** Hello and/or.\n\n**[00:08] You:** Salut\n\n**[00:14] Ana:** Bye now.\n\n");
  EXPECT_FALSE(fs::exists(folder / ("transcript.md.tmp-" + std::to_string(::getpid()))));
  EXPECT_FALSE(fs::exists(dir.path / "data" / "models" / "ggml-base.en.bin"));
  for (const char* step : {"call audio: read + resample: ", "call audio: voice detection (2 regions): ",
                           "call audio: whisper: ", "mic: read + resample: ", "mic: echo cancellation: ",
                           "mic: voice detection (1 regions kept): ",
                           "mic: whisper: ", "recording.wav written: "})
    EXPECT_NE(err.find(std::string("[transcription] ") + step), std::string::npos) << step;

  auto events = app.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].payload, nlohmann::json::parse(R"({"stage":"checking_transcription_model","detail":"Checking speech model…","progress":null})"));
  EXPECT_EQ(events.back().payload, nlohmann::json::parse(R"({"stage":"transcribing","detail":"Transcribing…","progress":null})"));

  auto mix = load_track_16k(folder / "recording.wav");
  ASSERT_TRUE(mix.ok());
  EXPECT_EQ(mix->size(), 16000u * 21);
}

TEST_F(TranscribeRecording, SilenceGivesNoSpeechAndTheMicUnchanged) {
  shell::FakeShell app(dir.path, dir.path / "res");
  testing::write_wav(dir.path / "quiet.wav", std::vector<float>(16000 * 3, 0.0f), 16000);
  info.you_file = (dir.path / "quiet.wav").string();
  info.call_audio_file = (dir.path / "gone.wav").string();  // named but missing: microphone alone
  info.other_party.reset();
  set_plan(dir.path, {{"argv_file", (dir.path / "argv").string()}});
  auto lang = transcribe_recording(app, info, folder);
  ASSERT_TRUE(lang.ok()) << lang.error().text;
  EXPECT_EQ(*lang, &kLanguages[0]);
  std::string t = read_file(folder / "transcript.md");
  EXPECT_NE(t.find("**Participants:** You, Other person  \n"), std::string::npos);
  EXPECT_TRUE(t.ends_with("---\n\n_No speech detected._\n")) << t;
  EXPECT_FALSE(fs::exists(dir.path / "argv")) << "the engine never ran";
  EXPECT_EQ(fs::file_size(folder / "recording.wav"), 44u + 2u * 16000 * 3);
}

// No call track: recording.wav is the whole microphone track raised by 0.07 over the level of its detected
// speech (not of the whole track), faded over 320 samples at both ends; the hum outside speech stays in;
// there is no echo step.
TEST_F(TranscribeRecording, WithoutCallTheMixIsTheWholeMicWithItsGain) {
  shell::FakeShell app(dir.path, dir.path / "res");
  auto fr = load_track_16k(kFixtures / "speech-fr.wav").value();
  std::vector<float> mic(16000 * 8, 0.003f);
  for (size_t i = 0; i < fr.size(); ++i) mic[16000 * 2 + i] += 0.2f * fr[i];
  testing::write_wav(dir.path / "alone.wav", mic, 16000);
  info.you_file = (dir.path / "alone.wav").string();
  info.call_audio_file.reset();
  set_plan(dir.path, {{"segments_from_audio", true}, {"texts", {"salut"}}});
  ::testing::internal::CaptureStderr();
  auto lang = transcribe_recording(app, info, folder);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lang.ok()) << lang.error().text;
  EXPECT_EQ(err.find("echo cancellation"), std::string::npos) << "no call, no echo step";

  auto track = load_track_16k(dir.path / "alone.wav").value();
  auto ranges = detect_speech(kFixtures / "ggml-silero-vad.bin", track).value();
  ASSERT_FALSE(ranges.empty());
  float gain = std::clamp(0.07f / float(range_rms(track, ranges)), 1.0f, 20.0f);
  ASSERT_GT(gain, 1.5f);  // neither bound: the level decides
  ASSERT_LT(gain, 19.0f);
  auto reader = WavReader::open(folder / "recording.wav");
  ASSERT_TRUE(reader.ok());
  std::vector<float> out;
  for (auto s = reader->next(); s.ok() && *s; s = reader->next()) out.push_back(**s * 32768.0f / 32767.0f);
  ASSERT_EQ(out.size(), track.size());
  const float n = float(track.size());
  int wrong = 0;
  for (size_t j = 0; j < track.size(); j += 7) {
    float w = std::min(std::min(float(j) / 320.0f, 1.0f), std::min((n - float(j)) / 320.0f, 1.0f));
    float want = std::clamp(track[j] * gain * w, -1.0f, 1.0f);
    if (std::abs(out[j] - want) > 1e-4f && wrong++ < 3)
      ADD_FAILURE() << "sample " << j << ": " << out[j] << " not " << want;
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(TranscribeRecording, MissingEngineStopsBeforeAnyDownload) {
  shell::FakeShell app(dir.path, dir.path / "nowhere");
  fs::remove(dir.path / "data" / "models" / "ggml-large-v3-turbo-q5_0.bin");
  auto r = transcribe_recording(app, info, folder);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "The speech engine is missing (" + (dir.path / "nowhere" / "whisper-engine" / "whisper-cli").string() +
                                "). Please reinstall YAVO Parlavine.");
  EXPECT_FALSE(fs::exists(folder / "transcript.md"));
}

TEST_F(TranscribeRecording, EngineFailureIsTheAnswer) {
  shell::FakeShell app(dir.path, dir.path / "res");
  set_plan(dir.path, {{"exit", 2}, {"stderr", "whisper_init: bad model"}});
  auto r = transcribe_recording(app, info, folder);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Speech engine failed (exit code: 2): whisper_init: bad model");
}

TEST_F(TranscribeRecording, RealEngineWithTinyModelWritesAValidTranscript) {
  shell::FakeShell app(dir.path, dir.path / "res");
  SpeechEnginePaths paths{kFixtures / "whisper-tiny-random.bin", kFixtures / "ggml-silero-vad.bin",
                          fs::path(PARLAVINE_BIN_DIR) / "whisper-engine" / "whisper-cli", {}};
  Settings settings = default_settings();
  settings.meeting_language = "en";
  auto lang = transcribe_with(app, settings, paths, info, folder);
  ASSERT_TRUE(lang.ok()) << lang.error().text;
  std::string t = read_file(folder / "transcript.md");
  EXPECT_EQ(t.rfind("# Interview\n\n**Call:** MS Teams  \n**Participants:** You, Ana  \n", 0), 0u) << t;
  EXPECT_NE(t.find("\n\n---\n\n"), std::string::npos);
  EXPECT_TRUE(t.ends_with("\n"));
  for (std::string_view piece : split_pieces(t)) {
    if (auto line = parse_turn_line(piece)) EXPECT_TRUE(line->label == "Ana" || line->label == "You") << piece;
  }
  EXPECT_TRUE(fs::exists(folder / "recording.wav"));
}

}  // namespace
}  // namespace parlavine::transcription
