// Dictation from the key release to the text in the target, over 20 dictations of 5 s of speech: the whole
// time, the engine's part (voice detection and whisper-cli) and our own path's part (the rest: joining the
// capture, the text steps, the clipboard and the paste), median and worst. The keyboard, clipboard and
// microphone are the test doubles, so the figures are the program's own; "text in the target" is the
// moment Ctrl+V goes out.
//   dictation_bench BUILD_DIR [fake|real]   (real: BUILD_DIR/fixtures/real/ggml-base.bin as the model)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictation/env.h"
#include "dictation/processing.h"
#include "dictation/session.h"
#include "dictation/state.h"
#include "dictation/stt.h"
#include "platform/audio/fake_audio.h"
#include "platform/clipboard/fake_clipboard.h"
#include "platform/keyboard/fake_keyboard.h"
#include "platform/shell/fake_shell.h"
#include "transcription/resample.h"

namespace fs = std::filesystem;
using namespace parlavine;
using Clock = std::chrono::steady_clock;

namespace {

// Notes when Ctrl+V goes out.
class TimedKeyboard final : public keyboard::KeyboardHook {
 public:
  Result<void> start(keyboard::KeyHandler) override { return {}; }
  void set_swallowable_keys(std::vector<uint32_t>) override {}
  Result<void> set_capture_all(bool) override { return {}; }
  bool is_key_down(uint32_t) override { return false; }
  Result<void> send_keys(const std::vector<keyboard::KeyStroke>&) override {
    std::lock_guard<std::mutex> l(mu);
    pasted_at = Clock::now();
    return {};
  }
  std::mutex mu;
  Clock::time_point pasted_at;
};

struct Figures {
  std::vector<double> total, engine, own;
};

void report(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  std::printf("  %-28s median %8.1f ms   worst %8.1f ms\n", name, median, v.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BUILD_DIR [fake|real]\n", argv[0]);
    return 2;
  }
  fs::path build = argv[1];
  bool real = argc > 2 && std::string(argv[2]) == "real";
  fs::path root = fs::temp_directory_path() / ("pv-dictation-bench-" + std::to_string(getpid()));
  fs::path models = root / "data" / "models", engine_dir = root / "res" / "whisper-engine";
  fs::create_directories(models);
  fs::create_directories(engine_dir);
  fs::copy_file(build / "fixtures" / "ggml-silero-vad.bin", models / "ggml-silero-v5.1.2.bin");
  fs::path small = models / dictation::kSmallModelName;
  if (real) {
    fs::path base = build / "fixtures" / "real" / "ggml-base.bin";
    if (!fs::exists(base)) {
      std::fprintf(stderr, "no real weights at %s (tests/fixtures/real-weights.sh makes them)\n", base.c_str());
      return 1;
    }
    fs::copy_file(base, small);
  } else {
    std::ofstream(small).close();
    fs::copy_file(build / "tests" / "fake_whisper_cli", engine_dir / "whisper-cli");
    std::ofstream(root / "plan.json")
        << R"({"result":"{\"result\":{\"language\":\"en\"},\"transcription\":[{\"offsets\":{\"from\":0,\"to\":4000},\"text\":\" the meeting starts at ten\"}]}"})";
    ::setenv("FAKE_WHISPER_PLAN", (root / "plan.json").c_str(), 1);
  }
  // The fake engine's model: a sparse file of the dictation model's exact size. The real weights keep their
  // own size (whisper reads tensors to the end of the file, so padding would break them).
  if (!real) fs::resize_file(small, 190'085'487);

  auto speech = transcription::load_track_16k(build / "fixtures" / "speech-en.wav");
  if (!speech.ok()) {
    std::fprintf(stderr, "speech fixture: %s\n", speech.error().text.c_str());
    return 1;
  }

  // The real engine runs from the build's install folder (its libraries lie beside it).
  shell::FakeShell shell(root, real ? build / "bin" : root / "res");
  shell.create_window({.label = "dictation"});
  TimedKeyboard keyboard;
  clipboard::FakeClipboard clipboard;
  audio::FakeAudioSystem audio;
  dictation::DictationEnv env;
  env.keyboard = &keyboard;
  env.clipboard = &clipboard;
  env.audio = &audio;
  dictation::install_dictation_env(env);

  std::mutex mu;
  double engine_ms = 0;
  dictation::set_transcriber_for_tests([&](shell::Shell& s, std::span<const float> samples) {
    auto t0 = Clock::now();
    auto r = dictation::transcribe_dictation(s, samples);
    std::lock_guard<std::mutex> l(mu);
    engine_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return r;
  });

  Figures f;
  const int kRuns = 20;
  for (int i = 0; i < kRuns; ++i) {
    audio::FakeAudioSystem::Script script;
    for (size_t at = 0; at < speech.value().size(); at += 1600)
      script.blocks.emplace_back(speech.value().begin() + at,
                                 speech.value().begin() + std::min(at + 1600, speech.value().size()));
    audio.set_script(audio::CaptureDevice::kMicrophone, script);
    dictation::handle_dictation_key(shell, false);
    for (;;) {  // every block read
      auto slot = dictation::dictation_session().lock_ignoring_poison();
      std::lock_guard<std::mutex> l(slot->session->samples->mu);
      if (slot->session->samples->samples.size() == speech.value().size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the tap limit
    auto released = Clock::now();
    dictation::handle_dictation_key(shell, true);
    while (dictation::dictation_writing().load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (clipboard.history().size() != size_t(i + 1)) {
      std::fprintf(stderr, "dictation %d pasted nothing\n", i + 1);
      fs::remove_all(root);
      return 1;
    }
    std::lock_guard<std::mutex> l(mu), k(keyboard.mu);
    double total = std::chrono::duration<double, std::milli>(keyboard.pasted_at - released).count();
    f.total.push_back(total);
    f.engine.push_back(engine_ms);
    f.own.push_back(total - engine_ms);
  }
  std::printf("dictation, %s engine, %d dictations of %.1f s of speech; last text: %s\n",
              real ? "real base-weight" : "fake", kRuns, speech.value().size() / 16000.0,
              clipboard.history().back().c_str());
  report("release to text in target", f.total);
  report("engine (VAD + whisper-cli)", f.engine);
  report("own path", f.own);
  dictation::set_transcriber_for_tests({});
  fs::remove_all(root);
  return 0;
}
