// Memory running out on one of the echo step's workers: the step answers an error, the program goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "base/testing/temp_files.h"
#include "transcription/echo/echo.h"
#include "transcription/resample.h"
#include "transcription/testing/wav_fixture.h"

namespace {

// While armed, every allocation of 64 KiB or more off the main thread fails.
std::atomic<bool> g_armed{false};
const std::thread::id g_main = std::this_thread::get_id();

}  // namespace

void* operator new(size_t size) {
  if (g_armed.load(std::memory_order_relaxed) && size >= (64 << 10) && std::this_thread::get_id() != g_main)
    throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace parlavine::transcription {
namespace {

TEST(CancelCallEcho, MemoryRunningOutOnAWorkerIsTheStepsError) {
  const size_t n = 200 * 16000;  // four blocks
  std::vector<float> call(n), mic(n);
  std::mt19937 rng(4);
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (size_t i = 0; i < n; ++i) call[i] = std::fmod(double(i) / 16000, 3.0) < 2 ? float(0.05 * gauss(rng)) : 0.0f;
  for (size_t i = 960; i < n; ++i) mic[i] = 0.4f * call[i - 960] + float(5e-4 * gauss(rng));
  std::vector<SpeechRange> speech;
  for (uint64_t at = 0; at < n; at += 3 * 16000) speech.emplace_back(at, at + 2 * 16000);
  parlavine::testing::TempDir dir("echo");
  testing::write_wav(dir.path / "call.wav", call, 16000);
  for (auto run : {&cancel_call_echo, &cancel_returned_voice}) {
    std::vector<float> near = mic;
    g_armed = true;
    auto frames = run(near, dir.path / "call.wav", speech, 4);
    g_armed = false;
    ASSERT_FALSE(frames.ok());
    EXPECT_EQ(frames.error().text, "not enough memory for the echo cancellation");
  }
  // Unarmed, the same call answers.
  std::vector<float> near = mic;
  EXPECT_TRUE(cancel_call_echo(near, dir.path / "call.wav", speech, 4).ok());
}

}  // namespace
}  // namespace parlavine::transcription
