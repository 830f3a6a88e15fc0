// Dictation from the key release to the text in the target, over 20 dictations of 5 s of speech: the whole
// time, the engine's part (voice detection and whisper-cli) and our own path's part (the rest: joining the
// capture, the text steps, the clipboard and the paste), median and worst. The microphone is the test
// double. Without --desktop the keyboard and clipboard are the doubles too and "text in the target" is the
// moment Ctrl+V goes out; with --desktop (under scripts/test-env.sh) they are the X11 and GTK back ends
// and the target is a GTK entry in another process, polled every 20 ms for the text.
//   dictation_bench BUILD_DIR [fake|real] [--desktop]   (real: BUILD_DIR/fixtures/real/ggml-base.bin)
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
#include "models/model_files.h"
#include "platform/audio/fake_audio.h"
#include "platform/clipboard/fake_clipboard.h"
#include "platform/keyboard/fake_keyboard.h"
#include "platform/keyboard/testing/key_target.h"
#include "platform/shell/fake_shell.h"
#include "transcription/resample.h"

#include <gtk/gtk.h>

namespace fs = std::filesystem;
using namespace parlavine;
using Clock = std::chrono::steady_clock;

namespace {

// Notes when Ctrl+V goes out; passes every call on to `inner` when there is one.
class TimedKeyboard final : public keyboard::KeyboardHook {
 public:
  explicit TimedKeyboard(keyboard::KeyboardHook* inner) : inner_(inner) {}
  Result<void> start(keyboard::KeyHandler h) override { return inner_ ? inner_->start(std::move(h)) : Result<void>(); }
  void set_swallowable_keys(std::vector<uint32_t> v) override {
    if (inner_) inner_->set_swallowable_keys(std::move(v));
  }
  Result<void> set_capture_all(bool on) override { return inner_ ? inner_->set_capture_all(on) : Result<void>(); }
  bool is_key_down(uint32_t vk) override { return inner_ && inner_->is_key_down(vk); }
  Result<void> send_keys(const std::vector<keyboard::KeyStroke>& strokes) override {
    {
      std::lock_guard<std::mutex> l(mu);
      pasted_at = Clock::now();
    }
    return inner_ ? inner_->send_keys(strokes) : Result<void>();
  }
  std::mutex mu;
  Clock::time_point pasted_at;

 private:
  keyboard::KeyboardHook* inner_;
};

struct Figures {
  std::vector<double> total, engine, own, delivery;
};

void report(const char* name, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  std::printf("  %-28s median %8.1f ms   worst %8.1f ms\n", name, median, v.back());
}

}  // namespace

int run(fs::path build, bool real, bool desktop) {
  fs::path root = fs::temp_directory_path() / ("pv-dictation-bench-" + std::to_string(getpid()));
  fs::path models = root / "data" / "models", engine_dir = root / "res" / "whisper-engine";
  fs::create_directories(models);
  fs::create_directories(engine_dir);
  fs::copy_file(build / "fixtures" / "ggml-silero-vad.bin", models / "ggml-silero-v5.1.2.bin");
  fs::path small = models / models::small_model_file().file_name;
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
    fs::copy_file(build / "tests" / "fake_whisper_cli", engine_dir / "whisper-warm");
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
  std::unique_ptr<keyboard::KeyboardHook> x11;
  std::unique_ptr<clipboard::Clipboard> gtk_clipboard;
  std::unique_ptr<keyboard::testing::KeyTarget> target;
  if (desktop) {
    x11 = keyboard::make_x11_keyboard_hook();
    if (auto started = x11->start([](const keyboard::KeyEvent&) { return keyboard::KeyAction::kPass; });
        !started.ok()) {
      std::fprintf(stderr, "keyboard: %s\n", started.error().text.c_str());
      return 1;
    }
    gtk_clipboard = clipboard::make_gtk_clipboard();
    target = std::make_unique<keyboard::testing::KeyTarget>(root / "target");
    if (!target->ok()) {
      std::fprintf(stderr, "the target entry did not start\n");
      return 1;
    }
  }
  TimedKeyboard keyboard(x11.get());
  clipboard::FakeClipboard clipboard;
  audio::FakeAudioSystem audio;
  dictation::DictationEnv env;
  env.keyboard = &keyboard;
  env.clipboard = desktop ? gtk_clipboard.get() : static_cast<clipboard::Clipboard*>(&clipboard);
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
  std::string last_text;
  int lost = 0;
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
    // The entry keeps every paste; one command at a time (the target reads its commands line by line).
    size_t had = target ? target->text().value_or("").size() : 0;
    auto released = Clock::now();
    dictation::handle_dictation_key(shell, true);
    std::optional<Clock::time_point> arrived;
    while (target && !arrived) {  // the entry's text, polled
      std::optional<std::string> now = target->text();
      if (!now) break;
      if (now->size() > had) arrived = Clock::now();
    }
    while (dictation::dictation_writing().load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (target && !arrived) {  // the entry stopped answering: counted, and the target started again
      ++lost;
      target = std::make_unique<keyboard::testing::KeyTarget>(root / "target");
      if (!target->ok()) break;
      continue;
    }
    if (!target && clipboard.history().size() != size_t(i + 1)) {
      std::fprintf(stderr, "dictation %d pasted nothing\n", i + 1);
      fs::remove_all(root);
      return 1;
    }
    if (target) {
      std::string all = target->text().value_or("");
      last_text = all.size() > had ? all.substr(had) : all;
    } else {
      last_text = clipboard.history().back();
    }
    std::lock_guard<std::mutex> l(mu), k(keyboard.mu);
    double to_paste = std::chrono::duration<double, std::milli>(keyboard.pasted_at - released).count();
    double total = arrived ? std::chrono::duration<double, std::milli>(*arrived - released).count() : to_paste;
    f.total.push_back(total);
    f.engine.push_back(engine_ms);
    f.own.push_back(to_paste - engine_ms);
    if (arrived) f.delivery.push_back(total - to_paste);
  }
  std::printf("dictation, %s engine, %s, %d dictations of %.1f s of speech; last text: %s\n",
              real ? "real base-weight" : "fake", desktop ? "X11 + GTK entry in another process" : "doubles",
              kRuns, speech.value().size() / 16000.0, last_text.c_str());
  report("release to text in target", f.total);
  report("engine (VAD + warm engine)", f.engine);
  report("own path to Ctrl+V", f.own);
  if (!f.delivery.empty()) report("Ctrl+V to text (20 ms polls)", f.delivery);
  if (desktop) std::printf("  runs whose text never showed in the entry: %d\n", lost);
  dictation::set_transcriber_for_tests({});
  fs::remove_all(root);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BUILD_DIR [fake|real] [--desktop]\n", argv[0]);
    return 2;
  }
  fs::path build = argv[1];
  bool real = false, desktop = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "real") real = true;
    if (std::string(argv[i]) == "--desktop") desktop = true;
  }
  if (!desktop) return run(build, real, false);
  // The GTK clipboard serves the selection from the main loop, as in the program.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under scripts/test-env.sh run -- ...\n");
    return 1;
  }
  int rc = 0;
  std::thread work([&] {
    rc = run(build, real, true);
    g_idle_add([](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  });
  gtk_main();
  work.join();
  return rc;
}
