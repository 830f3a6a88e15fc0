// The echo step alone on the recorded conversations (fixtures/real), in the scenes of a loudspeaker call:
// per scene the echo's delay found, how far the echo-only stretches are taken down (over the call and per
// minute), how much of them the trimmed ranges keep, and how much of the user's speech is kept and how
// much quieter it is. Scenes run one after another; each uses the given number of workers.
// With --returned, the scenes of the user's voice returned in the call instead: per scene what taking it out
// of the call track did (echo_scene.h's returned_figures), and the user's speech that the microphone's step
// then keeps, fed the cleaned call and, as before, the call as recorded.
//   echo_bench FIXTURES_DIR [--threads N] [--minutes M] [--only SUBSTRING]... [--conversation NAME]
//   echo_bench FIXTURES_DIR --returned CONVERSATION[,CONVERSATION...] [--threads N] [--only SUBSTRING]...
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "transcription/echo/echo.h"
#include "transcription/echo/echo_align.h"
#include "transcription/resample.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: echo_bench FIXTURES_DIR [--threads N] [--minutes M] [--only SUBSTRING]...\n");
    return 2;
  }
  const fs::path real = fs::path(argv[1]) / "real";
  int threads = 4;
  double minutes = 0;
  std::vector<std::string> only;
  std::string conversation, returned;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--returned")) returned = argv[i + 1];
    else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--minutes")) minutes = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--only")) only.push_back(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--conversation")) conversation = argv[i + 1];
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
