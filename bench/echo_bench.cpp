// The echo step alone on the recorded conversations (fixtures/real), in the scenes of a loudspeaker call:
// per scene the echo's delay found, how far the echo-only stretches are taken down (over the call and per
// minute), how much of them the trimmed ranges keep, and how much of the user's speech is kept and how
// much quieter it is. Scenes run one after another; each uses the given number of workers. With --cost, the
// time of both directions of the step on a long steady call or one of many delay segments.
// With --returned, the scenes of the user's voice returned in the call instead: per scene what taking it out
// of the call track did (echo_scene.h's returned_figures), and the user's speech that the microphone's step
// then keeps, fed the cleaned call and, as before, the call as recorded.
//   echo_bench FIXTURES_DIR [--threads N] [--minutes M] [--only SUBSTRING]... [--conversation NAME]
//   echo_bench FIXTURES_DIR --returned CONVERSATION[,CONVERSATION...] [--threads N] [--only SUBSTRING]...
//   echo_bench FIXTURES_DIR --cost steady|segments --minutes M [--threads N]
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "transcription/echo/echo.h"
#include "transcription/echo/echo_align.h"
#include "transcription/resample.h"
#include "transcription/wav.h"
#include "transcription/echo/testing/echo_scene.h"
#include "transcription/testing/wav_fixture.h"

namespace fs = std::filesystem;
using namespace parlavine::transcription;
namespace scene = parlavine::transcription::testing;

namespace {

void returned_voice(const fs::path& real, const std::string& names, const std::vector<std::string>& only, int threads) {
  std::printf("| conversation | scene | returned alone (dB) | other alone (dB) | double talk: other (dB) | double talk: returned left (dB) | other kept | user kept | user level (dB) | user kept, call as recorded | s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (size_t at = 0; at < names.size();) {
    const size_t comma = std::min(names.find(',', at), names.size());
    const std::string name = names.substr(at, comma - at);
    at = comma + 1;
    const scene::Conversation c = scene::load_conversation(real, name);
    for (const auto& s : scene::returned_voice_grid()) {
      bool take = only.empty();
      for (const auto& o : only) take = take || s.name.find(o) != std::string::npos;
      if (!take) continue;
      const scene::SceneTracks t = scene::make_scene(c, s);
      char tmpl[] = "/tmp/echo-bench.XXXXXX";
      const fs::path dir = mkdtemp(tmpl);
      scene::write_wav(dir / "call.wav", t.call, 16000);
      scene::write_wav(dir / "mic.wav", t.mic, 16000);
      scene::write_wav(dir / "other.wav", c.call, 16000);
      const std::vector<float> other = load_track_16k(dir / "other.wav").value();
      const std::vector<float> raw_call = load_track_16k(dir / "call.wav").value(), raw_mic = load_track_16k(dir / "mic.wav").value();
      std::vector<float> call = raw_call;
      const auto t0 = std::chrono::steady_clock::now();
      auto call_frames = cancel_returned_voice(call, dir / "mic.wav", t.call_speech, threads);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      scene::write_wav(dir / "cleaned.wav", call, 16000);
      std::vector<float> mic = raw_mic, mic_raw_call = raw_mic;
      auto frames = cancel_call_echo(mic, dir / "cleaned.wav", t.call_speech, threads);
      auto frames_raw_call = cancel_call_echo(mic_raw_call, dir / "call.wav", t.call_speech, threads);
      fs::remove_all(dir);
      if (!call_frames.ok() || !frames.ok() || !frames_raw_call.ok()) {
        std::printf("| %s | %s | error |\n", name.c_str(), s.name.c_str());
        continue;
      }
      const scene::ReturnedFigures r = scene::returned_figures(c, raw_call, call, other, *call_frames);
      const scene::EchoFigures u = scene::echo_figures(c, s, raw_mic, mic, *frames);
      const scene::EchoFigures before = scene::echo_figures(c, s, raw_mic, mic_raw_call, *frames_raw_call);
      std::printf("| %s | %s | %.1f | %.2f | %.2f | %.1f | %.1f %% | %.1f %% | %.2f | %.1f %% | %.2f |\n", name.c_str(),
                  s.name.c_str(), r.returned_db, r.other_db, r.double_other_db, r.double_returned_db, 100 * r.other_kept,
                  100 * u.user_kept, u.user_level_db, 100 * before.user_kept, secs);
      std::fflush(stdout);
    }
  }
}

// The cost of both directions of the step on a call of `minutes` (conv-steady repeated, written sample by
// sample): the echo 6 dB under the call, 40 ms behind it in the room, and with `jumps` the echo's delay and
// the user's voice returned in the call (10 dB under, 100 ms) both moving by 140 ms every 12 s, which makes
// five delay segments a minute in each direction.
void cost(const fs::path& real, double minutes, bool jumps, int threads) {
  const scene::Conversation c = scene::load_conversation(real, "conv-steady");
  const size_t base = c.call.size(), n = size_t(minutes * 60 * 16000);
  const double scale = scene::rms(c.call) / std::max(scene::rms(c.room), 1e-12) * std::pow(10.0, -6.0 / 20);
  const float returned = jumps ? float(std::pow(10.0, -10.0 / 20)) : 0.0f;
  auto moved = [&](size_t i) { return jumps && (i / (12 * 16000)) % 2 ? 2240 : 0; };
  char tmpl[] = "/tmp/echo-bench.XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::vector<SpeechRange> call_speech;
  {
    auto call = WavWriter::create(dir / "call.wav").value();
    auto mic = WavWriter::create(dir / "mic.wav").value();
    std::mt19937 rng(42);
    std::normal_distribution<double> gauss(0.0, 1.0);
    auto user_at = [&](int64_t i) { return i >= 0 ? c.user[size_t(i) % base] : 0.0f; };
    for (size_t i = 0; i < n; ++i) {
      (void)call.write(c.call[i % base] + returned * user_at(int64_t(i) - 1600 - moved(i)));
      const double at = double(i % base) - 640 - double(moved(i));
      (void)mic.write(c.user[i % base] + float(scale * scene::sample_at(c.room, at)) + float(std::pow(10.0, -62.0 / 20) * gauss(rng)));
    }
    (void)call.finalize();
    (void)mic.finalize();
    for (size_t at = 0; at < n; at += base)
      for (const auto& l : c.lines) {
        if (l.user && !jumps) continue;
        const double late = l.user ? (1600.0 + moved(at + size_t(l.start_s * 16000))) / 16000 : 0.0;
        const uint64_t a = at + uint64_t(std::max(0.0, l.start_s + late - 0.1) * 16000);
        if (a < n) call_speech.emplace_back(a, std::min<uint64_t>(at + uint64_t((l.end_s + late + 0.1) * 16000), n));
      }
    std::sort(call_speech.begin(), call_speech.end());
  }
  std::vector<float> call = load_track_16k(dir / "call.wav").value();
  auto t0 = std::chrono::steady_clock::now();
  auto r = cancel_returned_voice(call, dir / "mic.wav", call_speech, threads);
  const double returned_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<float>().swap(call);
  std::vector<float> mic = load_track_16k(dir / "mic.wav").value();
  t0 = std::chrono::steady_clock::now();
  auto segments = find_echo_alignment(mic, dir / "call.wav", call_speech, threads);
  const double align_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t0 = std::chrono::steady_clock::now();
  auto m = cancel_call_echo(mic, dir / "call.wav", call_speech, threads);
  const double mic_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fs::remove_all(dir);
  std::printf("| %s | %.0f min | %d | %zu | %s%.1f s (delay search %.1f s) | %s%.1f s |\n", jumps ? "many segments" : "steady",
              minutes, threads, segments.ok() ? segments->segments.size() : 0, m.ok() ? "" : "error ", mic_s, align_s,
              r.ok() ? "" : "error ", returned_s);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: echo_bench FIXTURES_DIR [--threads N] [--minutes M] [--only SUBSTRING]...\n"
                         "       echo_bench FIXTURES_DIR --cost steady|segments --minutes M [--threads N]\n");
    return 2;
  }
  const fs::path real = fs::path(argv[1]) / "real";
  int threads = 4;
  double minutes = 0;
  std::vector<std::string> only;
  std::string conversation, returned, cost_of;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--returned")) returned = argv[i + 1];
    else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--minutes")) minutes = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--only")) only.push_back(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--conversation")) conversation = argv[i + 1];
    else if (!std::strcmp(argv[i], "--cost")) cost_of = argv[i + 1];
  }
  if (!cost_of.empty()) {
    cost(real, minutes, cost_of == "segments", threads);
    return 0;
  }
  if (!returned.empty()) {
    returned_voice(real, returned, only, threads);
    return 0;
  }
  const std::vector<std::string> names =
      !conversation.empty() ? std::vector<std::string>{conversation}
      : minutes > 0         ? std::vector<std::string>{"conv-steady"}
                            : std::vector<std::string>{"conv-real", "conv-steady"};
  std::printf("| conversation | scene | delay found (ms) | echo-only down (dB) | worst minute (dB) | echo kept | user kept | user level (dB) | s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& name : names) {
    const scene::Conversation c = scene::load_conversation(real, name, minutes * 60);
    for (const auto& scene : minutes > 0 ? scene::long_echo_scenes() : scene::echo_grid()) {
      bool take = only.empty();
      for (const auto& o : only) take = take || scene.name.find(o) != std::string::npos;
      if (!take) continue;
      scene::SceneTracks t = scene::make_scene(c, scene);
      char tmpl[] = "/tmp/echo-bench.XXXXXX";
      const fs::path dir = mkdtemp(tmpl);
      scene::write_wav(dir / "call.wav", t.call, 16000);
      scene::write_wav(dir / "mic.wav", t.mic, 16000);
      std::vector<float> mic = load_track_16k(dir / "mic.wav").value();
      const std::vector<float> raw = mic;
      auto alignment = find_echo_alignment(mic, dir / "call.wav", t.call_speech, threads);
      auto t0 = std::chrono::steady_clock::now();
      auto frames = cancel_call_echo(mic, dir / "call.wav", t.call_speech, threads);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      fs::remove_all(dir);
      if (!frames.ok()) {
        std::printf("| %s | %s | error: %s |\n", name.c_str(), scene.name.c_str(), frames.error().text.c_str());
        continue;
      }
      const scene::EchoFigures f = scene::echo_figures(c, scene, raw, mic, *frames);
      char delay_text[32] = "none";
      if (alignment.ok() && !alignment->segments.empty()) {
        std::string d;
        for (const auto& sg : alignment->segments) {
          char one[64];
          std::snprintf(one, sizeof one, sg.rate != 0 ? "%s%.1f (%.0f ppm)" : "%s%.1f", d.empty() ? "" : ", ", sg.delay / 16.0, sg.rate * 1e6);
          d += one;
        }
        std::snprintf(delay_text, sizeof delay_text, "%s", d.c_str());
      }
      std::printf("| %s | %s | %s | %.1f | %.1f | %.1f %% | %.1f %% | %.2f | %.1f |\n", name.c_str(), scene.name.c_str(),
                  delay_text, f.down_db, f.worst_minute_db, 100.0 * f.echo_kept, 100.0 * f.user_kept, f.user_level_db,
                  secs);
      std::fflush(stdout);
    }
  }
}
