// Records the two tracks (microphone and played audio) into a folder for a number of seconds, the way a
// recording does, and prints the CPU time used. Used by the capture tests (a recording killed mid-way)
// and the capture benchmark.
//   parlavine-record-tracks DIR SECONDS
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "recording/capture.h"

using namespace parlavine;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR SECONDS\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  double seconds = std::atof(argv[2]);
  auto audio = audio::make_pulse_audio_system("parlavine-record-tracks");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto start = recording::SteadyClock::now();
  auto mic = recording::spawn_capture_thread(
      {stop, start, "mic-capture", audio::CaptureDevice::kMicrophone, dir / "mic.wav", audio.get(), nullptr});
  auto call = recording::spawn_capture_thread(
      {stop, start, "system-capture", audio::CaptureDevice::kSystemOutput, dir / "call.wav", audio.get(), nullptr});
  if (!mic.ok() || !call.ok()) return 1;
  std::printf("recording\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop->store(true);
  auto e1 = mic->join();
  auto e2 = call->join();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  std::printf("seconds %.3f cpu %.4f mic_samples %llu call_samples %llu\n", seconds, cpu,
              static_cast<unsigned long long>(mic->outcome()->samples),
              static_cast<unsigned long long>(call->outcome()->samples));
  return e1 || e2 ? 1 : 0;
}
