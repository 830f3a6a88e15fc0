#include "dictation/capture.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictation/env.h"
#include "dictation/pill.h"
#include "platform/audio/audio.h"
#include "platform/shell/shell.h"

namespace parlavine::dictation {
namespace {

constexpr const char* kMicrophoneError = "Couldn't use the microphone: ";
constexpr auto kLevelInterval = std::chrono::milliseconds(100);
constexpr auto kMaxWait = std::chrono::milliseconds(50);

// A float's shortest decimal form read back as a double, so 0.4f travels as 0.4.
double as_decimal(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
}

}  // namespace

float peak_of(std::span<const float> block, float peak) {
  for (float s : block) {
    float a = std::fabs(s);
    if (a > peak) peak = a;  // NaN compares false
  }
  return peak;
}

float level_of_peak(float peak) { return std::fmin(peak * 4.0f, 1.0f); }

void emit_dictation_level(shell::Shell& shell, float level) {
  try {
    shell.emit_to(kPillLabel, "dictation-level", nlohmann::json(as_decimal(level)));
  } catch (const std::exception&) {
  }
}

Result<void> capture_dictation(shell::Shell& shell, std::shared_ptr<std::atomic<bool>> stop,
                               std::shared_ptr<SampleBuffer> samples) {
  const DictationEnv& env = dictation_env();
  if (!env.audio) return make_error(std::string(kMicrophoneError) + "no audio system");
  auto opened = env.audio->open_capture(audio::CaptureDevice::kMicrophone);
  if (!opened.ok()) return make_error(kMicrophoneError + opened.error().text);
  std::unique_ptr<audio::CaptureStream> stream = std::move(opened).value();
  auto last_report = env.now();
  float peak = 0.0f;
  std::vector<float> block;
  while (!stop->load()) {
    block.clear();
    auto read = stream->read(block, kMaxWait);
    if (!read.ok()) return make_error(kMicrophoneError + read.error().text);
    if (!block.empty()) {
      for (float& s : block)
        if (!std::isfinite(s)) s = 0.0f;
      peak = peak_of(block, peak);
      std::lock_guard<std::mutex> l(samples->mu);
      samples->samples.insert(samples->samples.end(), block.begin(), block.end());
    }
    auto now = env.now();
    if (now - last_report >= kLevelInterval) {
      emit_dictation_level(shell, level_of_peak(peak));
      last_report = now;
      peak = 0.0f;
    }
  }
  return {};
}

CaptureHandle start_capture(shell::Shell& shell, std::shared_ptr<std::atomic<bool>> stop,
                            std::shared_ptr<SampleBuffer> samples) {
  std::packaged_task<Result<void>()> task(
      [&shell, stop, samples] { return capture_dictation(shell, stop, samples); });
  std::future<Result<void>> result = task.get_future();
  std::thread thread(std::move(task));
  return CaptureHandle(std::move(thread), std::move(result), std::move(stop));
}

}  // namespace parlavine::dictation
