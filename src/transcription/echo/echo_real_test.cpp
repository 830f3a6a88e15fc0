// The echo step alone on the recorded conversations (fixtures/real, made by tests/fixtures/real-voices.sh):
// a 20-minute call with a steady, a drifting and a padded echo, and headphones with the user's voice
// returned in the call. Label real-weights.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/testing/temp_files.h"
#include "transcription/echo/echo.h"
#include "transcription/echo/testing/echo_scene.h"
#include "transcription/testing/wav_fixture.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
const fs::path kReal = fs::path(PARLAVINE_FIXTURES_DIR) / "real";

struct Cleaned {
  std::vector<float> raw, mic;
  std::vector<EchoFrame> frames;
};

// The scene's tracks as files, the microphone read back as the transcription reads it, and cleaned.
Cleaned cancel(const testing::Conversation& c, const testing::EchoScene& scene, int threads) {
  const testing::SceneTracks t = testing::make_scene(c, scene);
  parlavine::testing::TempDir dir("echo-real");
  testing::write_wav(dir.path / "call.wav", t.call, 16000);
  testing::write_wav(dir.path / "mic.wav", t.mic, 16000);
  Cleaned out;
  out.raw = load_track_16k(dir.path / "mic.wav").value();
  out.mic = out.raw;
  auto frames = cancel_call_echo(out.mic, dir.path / "call.wav", t.call_speech, threads);
  EXPECT_TRUE(frames.ok()) << frames.error().text;
  if (frames.ok()) out.frames = std::move(*frames);
  return out;
}

// The scene's tracks as files in `dir`, the call read back as the transcription reads it, and the user's voice
// returned taken out of it.
struct Returned {
  std::vector<float> read, call;
  Result<std::vector<EchoFrame>> frames = std::vector<EchoFrame>{};
};

Returned cancel_returned(const testing::SceneTracks& t, const fs::path& dir) {
  testing::write_wav(dir / "call.wav", t.call, 16000);
  testing::write_wav(dir / "mic.wav", t.mic, 16000);
  Returned out;
  out.read = load_track_16k(dir / "call.wav").value();
  out.call = out.read;
  out.frames = cancel_returned_voice(out.call, dir / "mic.wav", t.call_speech, 2);
  return out;
}

// 20 minutes of real voices, the echo 6 dB under the call, 40 ms behind it in a room. A steady echo is at
// least 10 dB down in every minute; with the output's clock 50 or 100 ppm fast, and after either track was
// padded with 0.2 s (from 5 s after), every minute is within 1.5 dB of the steady echo's. One worker gives
// the same microphone and classes as four.
TEST(EchoOnRealVoices, EveryMinuteOfALongCall) {
  ASSERT_TRUE(fs::exists(kReal / "conv-steady.json")) << "run tests/fixtures/real-voices.sh " << kReal.string();
  const testing::Conversation c = testing::load_conversation(kReal, "conv-steady", 20 * 60);
  std::vector<double> steady;
  for (const auto& scene : testing::long_echo_scenes()) {
    SCOPED_TRACE(scene.name);
    const Cleaned got = cancel(c, scene, 4);
    const testing::EchoFigures f = testing::echo_figures(c, scene, got.raw, got.mic, got.frames);
    ASSERT_GE(f.minutes_db.size(), 20u);
    if (steady.empty()) {
      steady = f.minutes_db;
      for (size_t m = 0; m < steady.size(); ++m) EXPECT_LE(steady[m], -10.0) << "minute " << m;
      const Cleaned one = cancel(c, scene, 1);
      EXPECT_TRUE(one.mic == got.mic) << "one worker cleaned the microphone otherwise";
      EXPECT_TRUE(one.frames == got.frames) << "one worker classed the frames otherwise";
    } else {
      for (size_t m = 0; m < steady.size(); ++m) EXPECT_LE(f.minutes_db[m], steady[m] + 1.5) << "minute " << m;
    }
    EXPECT_GE(f.user_kept, 0.9);
  }
}

// Every scene of the grid. Loudspeakers: no more than 2 % of the echo-only stretches is kept as speech, and
// 90 % of the user's speech is. Headphones, and the user's voice returned in the call 30-200 ms later at 10
// and 20 dB under it (a sidetone, or the other side's speakerphone): 95 % of the user's speech is kept. The
// user's speech is at most 1 dB quieter.
TEST(EchoOnRealVoices, EveryRoomKeepsTheUserAndNotTheEcho) {
  for (const std::string name : {"conv-real", "conv-steady"}) {
    ASSERT_TRUE(fs::exists(kReal / (name + ".json"))) << "run tests/fixtures/real-voices.sh " << kReal.string();
    const testing::Conversation c = testing::load_conversation(kReal, name);
    for (const auto& scene : testing::echo_grid()) {
      SCOPED_TRACE(name + ", " + scene.name);
      const Cleaned got = cancel(c, scene, 2);
      const testing::EchoFigures f = testing::echo_figures(c, scene, got.raw, got.mic, got.frames);
      if (scene.echo) EXPECT_LE(f.echo_kept, 0.02);
      EXPECT_GE(f.user_kept, scene.echo ? 0.9 : 0.95);
      EXPECT_GE(f.user_level_db, -1.0);
    }
  }
}

// The user's voice returned in the call 30-200 ms later is taken out of the call track: the lines where only
// it is there go at least 10 dB down and read as echo, the other side's lines keep their level and stay whole.
// Where the microphone hears the call (loudspeakers, whatever the delay) or the call never holds the user,
// the call track is left exactly as it is.
TEST(EchoOnRealVoices, TheUsersVoiceReturnedLeavesTheCallTrack) {
  for (const std::string name : {"conv-real", "conv-steady"}) {
    ASSERT_TRUE(fs::exists(kReal / (name + ".json"))) << "run tests/fixtures/real-voices.sh " << kReal.string();
    const testing::Conversation c = testing::load_conversation(kReal, name);
    for (const auto& scene : testing::echo_grid()) {
      SCOPED_TRACE(name + ", " + scene.name);
      const testing::SceneTracks t = testing::make_scene(c, scene);
      parlavine::testing::TempDir dir("echo-real");
      const Returned got = cancel_returned(t, dir.path);
      ASSERT_TRUE(got.frames.ok()) << got.frames.error().text;
      const std::vector<float>& read = got.read;
      const std::vector<float>& call = got.call;
      const auto& frames = got.frames;
      if (scene.sidetone_delay_s < 0) {
        EXPECT_TRUE(call == read);
        continue;
      }
      for (const auto& l : c.lines) {
        bool alone = true;
        for (const auto& o : c.lines)
          alone = alone && (&o == &l || o.user == l.user || o.start_s > l.end_s + 0.7 || o.end_s < l.start_s - 0.7);
        if (!alone) continue;
        const double at = l.user ? scene.sidetone_delay_s : 0.0;
        const uint64_t s = uint64_t((l.start_s + at) * 16000), e = uint64_t((l.end_s + at) * 16000);
        double before = 0, after = 0;
        for (uint64_t j = s; j < e; ++j) before += double(read[j]) * read[j], after += double(call[j]) * call[j];
        const double db = 10 * std::log10(after / before);
        const uint64_t kept = [&] {
          uint64_t n = 0;
          for (auto [a, b] : trim_echo_ranges(std::vector<SpeechRange>{{s, e}}, *frames)) n += b - a;
          return n;
        }();
        if (l.user) {
          EXPECT_LT(db, -10.0) << "the user's voice returned at " << l.start_s << " s";
          EXPECT_EQ(kept, 0u) << "the user's voice returned at " << l.start_s << " s";
        } else {
          EXPECT_NEAR(db, 0.0, 1.0) << "the other side at " << l.start_s << " s";
          EXPECT_EQ(kept, e - s) << "the other side at " << l.start_s << " s";
        }
      }
    }
  }
}

// The echo stays down through what happens to a call: the 5 s after every block's seam, the start of the
// conversation after a silent first minute, a delay that creeps or drifts up to 500 ppm, the call track's
// digital silence and samples dropped from it. Each is judged against the same stretch of the conversation
// with a steady echo, in 5 s or a minute, from 1 s after the event; the echo-only frames called the user's
// voice stay at 5 % at most.
TEST(EchoOnRealVoices, TheEchoStaysDownThroughWhatHappensToACall) {
  ASSERT_TRUE(fs::exists(kReal / "conv-steady.json")) << "run tests/fixtures/real-voices.sh " << kReal.string();
  const testing::Conversation whole = testing::load_conversation(kReal, "conv-steady", 6 * 60);
  testing::EchoScene steady;
  steady.name = "steady";
  steady.reverb = false;
  auto with = [&](auto change) {
    testing::EchoScene s = steady;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    testing::EchoScene scene;
    double lead_s, seconds;  // the conversation's place in the recording, the recording's length
    double ref_lead_s;       // ... and in the steady echo's recording it is judged against
    std::vector<double> from_s;  // the stretches judged, in the conversation's time
    double length_s, within_db;
  } cases[] = {
      {"seams", steady, -15, 300, -45, {75, 80, 135, 140, 195, 200, 255, 260}, 5, 1.0},
      {"a silent first minute", steady, 60, 180, 0, {0, 5}, 5, 1.0},
      {"a delay creeping 30 ms over 2 minutes", with([](auto& s) { s.creep_s = 0.03, s.creep_over_s = 120; }), 0, 240,
       0, {60, 120, 180}, 60, 1.5},
      {"drift 250 ppm", with([](auto& s) { s.drift_ppm = 250; }), 0, 300, 0, {60, 120, 180, 240}, 60, 1.5},
      {"drift 500 ppm", with([](auto& s) { s.drift_ppm = 500; }), 0, 300, 0, {60, 120, 180, 240}, 60, 1.5},
      {"0.5 s of digital silence in the call", with([](auto& s) { s.dropout_at_s = 75; }), 0, 150, 0, {76.5}, 5, 3.0},
      {"0.3 s dropped from the call", with([](auto& s) { s.pad_at_s = 75, s.pad_call = true, s.pad_s = -0.3; }), 0,
       150, 0, {76}, 5, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::Conversation conv = testing::shifted(whole, c.lead_s, c.seconds);
    const testing::Conversation ref_conv = testing::shifted(whole, c.ref_lead_s, c.seconds);
    const Cleaned got = cancel(conv, c.scene, 4), ref = cancel(ref_conv, steady, 4);
    for (double from : c.from_s) {
      const double a = from + c.lead_s, b = from + c.ref_lead_s;
      const double db = testing::echo_down_db(conv, c.scene, got.raw, got.mic, a, a + c.length_s);
      const double ref_db = testing::echo_down_db(ref_conv, steady, ref.raw, ref.mic, b, b + c.length_s);
      std::printf("| %s | %.1f s | %.1f dB | steady %.1f dB |\n", c.what, a, db, ref_db);
      EXPECT_LE(db, ref_db + c.within_db) << "from " << a << " s";
    }
    const double voice = testing::echo_called_voice(conv, c.scene, got.frames);
    std::printf("| %s | echo-only frames called voice %.1f %% |\n", c.what, 100 * voice);
    EXPECT_LE(voice, 0.05);
  }
}

// A recording of 2-4 s gets the echo's delay from the call's speech it holds, checked by what it cancels: a
// 400 ms echo (past the canceller's span) is taken down, and no more than 5 % of it is called the user's voice.
TEST(EchoOnRealVoices, AShortRecordingGetsItsDelay) {
  ASSERT_TRUE(fs::exists(kReal / "conv-steady.json")) << "run tests/fixtures/real-voices.sh " << kReal.string();
  const testing::Conversation whole = testing::load_conversation(kReal, "conv-steady");
  for (bool reverb : {false, true})
    for (double seconds : {2.0, 3.0, 4.0}) {
      testing::EchoScene scene;
      scene.delay_s = 0.4, scene.reverb = reverb;
      SCOPED_TRACE(std::to_string(seconds) + " s" + (reverb ? ", the room" : ""));
      const testing::Conversation c = testing::shifted(whole, 0, seconds);
      const Cleaned got = cancel(c, scene, 2);
      const double db = testing::echo_down_db(c, scene, got.raw, got.mic, 0, seconds);
      const double voice = testing::echo_called_voice(c, scene, got.frames);
      std::printf("| %.0f s | %s | %.1f dB | %.1f %% |\n", seconds, reverb ? "room" : "dry", db, 100 * voice);
      EXPECT_LE(db, -6.0);
      EXPECT_LE(voice, 0.05);
    }
  // Headphones, and the user's voice returned in the call 200 ms later 3 dB under: the call track trails the
  // microphone, and what lining it up would take away is the user's own voice: the user keeps their level.
  for (double seconds : {2.0, 3.0, 4.0}) {
    testing::EchoScene scene;
    scene.echo = false, scene.sidetone_delay_s = 0.2, scene.sidetone_below_db = 3;
    SCOPED_TRACE(std::to_string(seconds) + " s, the user's voice returned");
    const testing::Conversation c = testing::shifted(whole, -4.0, seconds);
    const Cleaned got = cancel(c, scene, 2);
    const testing::EchoFigures f = testing::echo_figures(c, scene, got.raw, got.mic, got.frames);
    std::printf("| %.0f s | sidetone | user level %.2f dB |\n", seconds, f.user_level_db);
    EXPECT_GE(f.user_level_db, -1.0);
  }
}

// Loudspeakers (6 dB under, 40 ms) and the user's voice returned in the call 200 ms later, 3 dB under it: no
// stretch where the call track trails with the user's voice is taken for echo: the user's level stays within
// 1 dB and at most 3 % of the echo-only stretches is kept.
TEST(EchoOnRealVoices, TheUsersVoiceReturnedOverLoudspeakersStaysTheUsers) {
  ASSERT_TRUE(fs::exists(kReal / "conv-steady.json")) << "run tests/fixtures/real-voices.sh " << kReal.string();
  const testing::Conversation c = testing::load_conversation(kReal, "conv-steady", 3 * 60);
  testing::EchoScene scene;
  scene.sidetone_delay_s = 0.2, scene.sidetone_below_db = 3;
  const Cleaned got = cancel(c, scene, 2);
  const testing::EchoFigures f = testing::echo_figures(c, scene, got.raw, got.mic, got.frames);
  std::printf("| echo kept %.1f %% | user kept %.1f %% | user level %.2f dB |\n", 100 * f.echo_kept, 100 * f.user_kept,
              f.user_level_db);
  EXPECT_LE(f.echo_kept, 0.03);
  EXPECT_GE(f.user_level_db, -1.0);
}

// The user's voice returned in a telephone call (every voice through 300-3400 Hz, 8 kHz, G.711), on the calls
// the step is tuned on and on the one it is not: with headphones (30 ms at 6 dB, 500 ms at 20 dB under the
// user) and with loudspeakers whose echo brings the call, returned voice and all, into the microphone again.
// Where the returned voice is alone in the call it goes at least 10 dB down (loudspeakers: 3 dB); the other
// side keeps its level within 0.5 dB alone and within 1 dB in double talk, and 95 % of its speech; the
// microphone's step, fed the cleaned call, keeps 95 % of the user's speech.
TEST(EchoOnRealVoices, TheUsersVoiceReturnedLeavesATelephoneCall) {
  for (const std::string name : {"conv-real-tel", "conv-steady-tel", "conv-pbx-tel"}) {
    ASSERT_TRUE(fs::exists(kReal / (name + ".json"))) << "run tests/fixtures/real-voices.sh " << kReal.string();
    const testing::Conversation c = testing::load_conversation(kReal, name);
    for (const auto& scene : testing::returned_voice_grid()) {
      if (!scene.echo && scene.name != "returned 30 ms 6 dB" && scene.name != "returned 500 ms 20 dB") continue;
      SCOPED_TRACE(name + ", " + scene.name);
      const testing::SceneTracks t = testing::make_scene(c, scene);
      parlavine::testing::TempDir dir("echo-real");
      const Returned got = cancel_returned(t, dir.path);
      ASSERT_TRUE(got.frames.ok()) << got.frames.error().text;
      testing::write_wav(dir.path / "other.wav", c.call, 16000);
      const testing::ReturnedFigures r =
          testing::returned_figures(c, got.read, got.call, load_track_16k(dir.path / "other.wav").value(), *got.frames);
      EXPECT_LE(r.returned_db, scene.echo ? -3.0 : -10.0);
      EXPECT_NEAR(r.other_db, 0.0, 0.5);
      EXPECT_GE(r.double_other_db, -1.0);
      EXPECT_GE(r.other_kept, 0.95);

      testing::write_wav(dir.path / "cleaned.wav", got.call, 16000);
      std::vector<float> mic = load_track_16k(dir.path / "mic.wav").value();
      const std::vector<float> raw_mic = mic;
      auto mic_frames = cancel_call_echo(mic, dir.path / "cleaned.wav", t.call_speech, 2);
      ASSERT_TRUE(mic_frames.ok()) << mic_frames.error().text;
      EXPECT_GE(testing::echo_figures(c, scene, raw_mic, mic, *mic_frames).user_kept, 0.95);
    }
  }
}

}  // namespace
}  // namespace parlavine::transcription
