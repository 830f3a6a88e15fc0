// The echo step alone on the recorded conversations (fixtures/real), in the scenes of a loudspeaker call:
// per scene the echo's delay found, how far the echo-only stretches are taken down (over the call and per
// minute), how much of them the trimmed ranges keep, and how much of the user's speech is kept and how
// much quieter it is. Scenes run one after another; each uses the given number of workers.
//   echo_bench FIXTURES_DIR [--threads N] [--minutes M] [--only SUBSTRING]...
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "transcription/echo.h"
#include "transcription/echo_align.h"
#include "transcription/resample.h"
#include "transcription/testing/echo_scene.h"
#include "transcription/testing/wav_fixture.h"

namespace fs = std::filesystem;
using namespace parlavine::transcription;
namespace scene = parlavine::transcription::testing;
using scene::EchoScene;

namespace {

double energy(const std::vector<float>& x, uint64_t s, uint64_t e) {
  double sum = 0;
  for (uint64_t j = s; j < e && j < x.size(); ++j) sum += double(x[j]) * x[j];
  return sum;
}

uint64_t covered(const std::vector<SpeechRange>& r) {
  uint64_t n = 0;
  for (auto [a, b] : r) n += b - a;
  return n;
}

std::vector<EchoScene> long_scenes() {
  std::vector<EchoScene> out;
  auto add = [&](const char* name, double ppm, double pad_at, bool pad_call) {
    EchoScene s;
    s.name = name, s.below_db = 6, s.delay_s = 0.04, s.drift_ppm = ppm, s.pad_at_s = pad_at, s.pad_call = pad_call;
    out.push_back(s);
  };
  add("steady", 0, -1, false);
  add("drift 50 ppm", 50, -1, false);
  add("drift 100 ppm", 100, -1, false);
  add("drift -100 ppm", -100, -1, false);
  add("microphone padded 0.2 s at 10 min", 0, 600, false);
  add("call padded 0.2 s at 10 min", 0, 600, true);
  return out;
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
  std::string conversation;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--minutes")) minutes = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--only")) only.push_back(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--conversation")) conversation = argv[i + 1];
  }
  const std::vector<std::string> names =
      !conversation.empty() ? std::vector<std::string>{conversation}
      : minutes > 0         ? std::vector<std::string>{"conv-steady"}
                            : std::vector<std::string>{"conv-real", "conv-steady"};
  std::printf("| conversation | scene | delay found (ms) | echo-only down (dB) | worst minute (dB) | echo kept | user kept | user level (dB) | s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& name : names) {
    const scene::Conversation c = scene::load_conversation(real, name, minutes * 60);
    for (const auto& scene : minutes > 0 ? long_scenes() : scene::echo_grid()) {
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
      if (getenv("ESTIMATES")) {
        auto est = estimate_echo_delays(mic, dir / "call.wav", t.call_speech, threads);
        int strong = 0;
        for (auto& e : *est) strong += e.strength >= 8;
        auto al = track_echo_delays(*est);
        std::printf("%s: %zu estimates, %d strong;", scene.name.c_str(), est->size(), strong);
        for (auto& sg : al.segments) std::printf(" [from %.1f s: %.2f ms, %.1f ppm]", sg.from / 16000.0, sg.delay / 16, sg.rate * 1e6);
        std::printf("\n");
        if (getenv("ESTIMATES")[0] == '2')
          for (auto& e : *est) std::printf("   %.1f s %.2f ms %.1f\n", e.at / 16000.0, e.delay / 16, e.strength);
        fs::remove_all(dir);
        continue;
      }
      auto t0 = std::chrono::steady_clock::now();
      auto alignment = find_echo_alignment(mic, dir / "call.wav", t.call_speech, threads);
      auto frames = cancel_call_echo(mic, dir / "call.wav", t.call_speech, threads);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      fs::remove_all(dir);
      if (!frames.ok()) {
        std::printf("| %s | %s | error: %s |\n", name.c_str(), scene.name.c_str(), frames.error().text.c_str());
        continue;
      }
      if (const char* dump = getenv("TRUTH_DUMP")) {
        FILE* f = fopen(dump, "w");
        for (auto [a, b] : scene::echo_only(c, scene, raw.size())) fprintf(f, "echo %lu %lu\n", a, b);
        for (const auto& l : c.lines) fprintf(f, "%s %lu %lu\n", l.user ? "user" : "other", uint64_t(l.start_s * 16000), uint64_t(l.end_s * 16000));
        fclose(f);
      }
      // Echo only: over all, per minute (from 5 s after a pad), and what the trimmed ranges keep of it.
      const auto echo = scene::echo_only(c, scene, raw.size());
      double before = 0, after = 0, worst = -1e9;
      uint64_t kept = 0, all = 0;
      for (size_t m = 0; m * 960000 < raw.size(); ++m) {
        double b = 0, a = 0;
        for (auto [s, e] : echo) {
          if (scene.pad_at_s >= 0 && s < uint64_t((scene.pad_at_s + 5) * 16000) && e > uint64_t(scene.pad_at_s * 16000))
            s = std::max<uint64_t>(s, uint64_t((scene.pad_at_s + 5) * 16000));
          s = std::max<uint64_t>(s, m * 960000), e = std::min<uint64_t>(e, (m + 1) * 960000);
          if (s >= e) continue;
          b += energy(raw, s, e), a += energy(mic, s, e);
        }
        if (b > 0 && (m > 0 || minutes == 0)) worst = std::max(worst, 10 * std::log10(a / b));
        before += b, after += a;
      }
      for (auto r : echo) {
        kept += covered(trim_echo_ranges(std::vector<SpeechRange>{r}, *frames));
        all += r.second - r.first;
      }
      // The user's lines: kept by the trimmed ranges, and their level after the step against before.
      uint64_t user_kept = 0, user_all = 0;
      double ub = 0, ua = 0;
      for (const auto& l : c.lines) {
        if (!l.user) continue;
        const double late = scene.pad_at_s >= 0 && !scene.pad_call && l.start_s >= scene.pad_at_s ? 0.2 : 0.0;
        const uint64_t s = uint64_t((l.start_s + late) * 16000), e = std::min<uint64_t>(uint64_t((l.end_s + late) * 16000), raw.size());
        user_kept += covered(trim_echo_ranges(std::vector<SpeechRange>{{s, e}}, *frames));
        user_all += e - s;
        ub += energy(raw, s, e), ua += energy(mic, s, e);
      }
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
                  delay_text, before > 0 ? 10 * std::log10(after / before) : 0.0, worst > -1e8 ? worst : 0.0,
                  all ? 100.0 * double(kept) / double(all) : 0.0, 100.0 * double(user_kept) / double(user_all),
                  10 * std::log10(ua / ub), secs);
      std::fflush(stdout);
    }
  }
}
