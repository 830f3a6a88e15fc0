// Whole transcription of a 10-minute two-track recording (real voice detection, real whisper-cli on the
// given model) against plain whisper-cli runs over the same two tracks; wall times, their ratio, the echo
// step's time beside the whole, and the peak memory of our process beside the size of the two tracks as
// floats. The microphone hears the call's echo too (loudspeakers: 60 ms late, 6 dB down).
// With "segments", the delays move every 12 s (see below).
//   transcription_bench FIXTURES_DIR BIN_DIR [MODEL] [MINUTES] [segments]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "models/threads.h"
#include "platform/shell/fake_shell.h"
#include "transcription/resample.h"
#include "transcription/transcription.h"
#include "transcription/wav.h"

namespace fs = std::filesystem;
using namespace parlavine;
using namespace parlavine::transcription;

namespace {

double run_plain(const fs::path& engine, const fs::path& model, const fs::path& wav, const fs::path& out) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::string threads = std::to_string(models::thread_count());
    execl(engine.c_str(), engine.c_str(), "--model", model.c_str(), "--file", wav.c_str(), "--language", "en",
          "--threads", threads.c_str(), "--beam-size", "1", "--best-of", "1", "--suppress-nst", "--no-prints",
          "--output-json", "--max-len", "1", "--split-on-word", "--output-file", out.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds of a step line's duration ("1.5s", "250ms", "12µs", "0ns"); -1 when the step is missing.
double step_seconds(const std::string& log, const std::string& step) {
  size_t at = log.find("[transcription] " + step + ": ");
  if (at == std::string::npos) return -1;
  std::istringstream in(log.substr(at + step.size() + 18));
  double v = 0;
  std::string unit;
  in >> v >> unit;
  if (unit.rfind("ms", 0) == 0) return v / 1e3;
  if (unit.rfind("s", 0) == 0) return v;
  if (unit.rfind("ns", 0) == 0) return v / 1e9;
  return v / 1e6;  // µs
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FIXTURES_DIR BIN_DIR [MODEL] [MINUTES] [segments]\n", argv[0]);
    return 2;
  }
  fs::path fixtures = argv[1], bin = argv[2];
  fs::path model = argc > 3 ? fs::path(argv[3]) : fixtures / "whisper-tiny-random.bin";
  int minutes = argc > 4 ? std::stoi(argv[4]) : 10;
  // "segments": the echo's delay moves by 140 ms every 12 s, and the call returns the user's voice 10 dB
  // under it, 100 ms late, moving with it (five delay segments a minute each way).
  const bool jumps = argc > 5 && std::string(argv[5]) == "segments";
  fs::path dir = fs::temp_directory_path() / ("pv-bench-" + std::to_string(getpid()));
  fs::path folder = dir / "2025-03-14 09.05 AM - Teams - Bench";
  fs::create_directories(folder);

  // A conversation: the other side and the user take turns with pauses, speech-en and speech-pauses-en,
  // every 16 s. Written sample by sample so that the peak memory below is the transcription's.
  const size_t total = size_t(minutes) * 60 * 16000;
  {
    auto a = load_track_16k(fixtures / "speech-en.wav").value();
    auto b = load_track_16k(fixtures / "speech-pauses-en.wav").value();
    auto call = WavWriter::create(dir / "call.wav");
    auto mic = WavWriter::create(dir / "mic.wav");
    const size_t cycle = 16000 * 16, mic_at = 16000 * 6, echo_delay = 960;
    auto user = [&](size_t pos) { return pos >= mic_at && pos - mic_at < b.size() ? b[pos - mic_at] : 0.0f; };
    for (size_t t = 0; t < total; ++t) {
      size_t pos = t % cycle;
      const size_t moved = jumps && (t / (12 * 16000)) % 2 ? 2240 : 0, delay = echo_delay + moved;
      float played = pos < a.size() ? a[pos] : 0.0f;
      if (jumps && pos >= 1600 + moved) played += 0.316f * user(pos - 1600 - moved);
      float echo = pos >= delay && pos - delay < a.size() ? 0.5f * a[pos - delay] : 0.0f;
      (void)call->write(played);
      (void)mic->write(user(pos) + echo);
    }
    (void)call->finalize();
    (void)mic->finalize();
  }
  struct rusage before{};
  getrusage(RUSAGE_SELF, &before);

  shell::FakeShell app(dir);
  recording::RecordingInfo info;
  info.folder = folder.string();
  info.you_file = (dir / "mic.wav").string();
  info.call_audio_file = (dir / "call.wav").string();
  info.call_kind = "MS Teams";
  SpeechEnginePaths paths{model, fixtures / "ggml-silero-vad.bin", bin / "whisper-engine" / "whisper-cli", {}};
  Settings settings = default_settings();
  settings.meeting_language = "en";
  // The step lines go to a file for the echo step's time.
  const fs::path log_file = dir / "steps.log";
  std::fflush(stderr);
  int saved_err = dup(2);
  int log_fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(log_fd, 2);
  auto t0 = std::chrono::steady_clock::now();
  auto r = transcribe_with(app, settings, paths, info, folder);
  double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fflush(stderr);
  dup2(saved_err, 2);
  close(log_fd);
  close(saved_err);
  std::stringstream steps;
  steps << std::ifstream(log_file).rdbuf();
  const std::string log = steps.str();
  std::fputs(log.c_str(), stderr);
  if (!r.ok()) {
    std::fprintf(stderr, "transcription failed: %s\n", r.error().text.c_str());
    return 1;
  }
  struct rusage self{};
  getrusage(RUSAGE_SELF, &self);

  // Past half an hour the plain runs are left out (they would double a long bench).
  double plain = minutes > 30 ? 0.0
                              : run_plain(paths.engine, model, dir / "call.wav", dir / "plain-call") +
                                    run_plain(paths.engine, model, dir / "mic.wav", dir / "plain-mic");
  double floats_mb = 2.0 * double(total) * 4 / 1e6;
  std::printf("recording: %d min, two tracks, model %s, %d threads\n", minutes, model.filename().c_str(),
              models::thread_count());
  std::printf("transcribe_recording: %.2f s wall\n", ours);
  std::printf("plain whisper-cli over both tracks: %.2f s wall\n", plain);
  std::printf("ratio (ours / plain): %.2f\n", ours / plain);
  const double echo = step_seconds(log, "mic: echo cancellation");
  const double returned = std::max(0.0, step_seconds(log, "call audio: the user's voice returned taken out"));
  std::printf("echo step (the call's echo out of the microphone %.2f s, the user's voice out of the call %.2f s): "
              "%.2f s, %.1f %% of transcribe_recording\n", echo, returned, echo + returned,
              100 * (echo + returned) / ours);
  std::printf("peak memory of our process: %.1f MB, %.1f MB of it before the transcription (two tracks as floats: %.1f MB)\n",
              double(self.ru_maxrss) / 1024, double(before.ru_maxrss) / 1024, floats_mb);
  // The 60-minute peak before the echo step existed (the echo step then held a 16-bit copy of the call:
  // 349.3 MB); the target is within 10 % of it.
  if (minutes == 60)
    std::printf("60-minute peak: %.1f MB beside 237.7 MB without an echo step (%+.1f %%)\n", double(self.ru_maxrss) / 1024,
                100 * (double(self.ru_maxrss) / 1024 / 237.7 - 1));
  fs::remove_all(dir);
  return 0;
}
