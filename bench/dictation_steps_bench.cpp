// One 5 s utterance from the key release to the pasted text, step by step, for the local engine (the real
// base weights when tests/fixtures/real-weights.sh has made them, else the fake whisper-cli) and for a cloud
// engine (Groq's request to a local TLS stand-in, so what is measured is the program's own cost plus the
// stand-in's). Keyboard and clipboard are the doubles; the paste step includes its fixed 400 ms wait for the
// target to read the clipboard. Run under scripts/test-env.sh (the Groq key lives in the keyring).
//   dictation_steps_bench BUILD_DIR [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/settings.h"
#include "dictation/env.h"
#include "dictation/processing.h"
#include "dictation/rewrite.h"
#include "dictation/stt.h"
#include "dictation/stt_cloud.h"
#include "dictation/stt_endpoints.h"
#include "dictation/stt_keys.h"
#include "models/model_files.h"
#include "platform/clipboard/fake_clipboard.h"
#include "platform/http/testing/stub_server.h"
#include "platform/keyboard/fake_keyboard.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"
#include "transcription/fixes.h"
#include "transcription/resample.h"
#include "transcription/spoken.h"
#include "transcription/vad.h"

namespace fs = std::filesystem;
using namespace parlavine;
using Clock = std::chrono::steady_clock;

namespace {

struct Steps {
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> ms;
  void add(const std::string& name, Clock::time_point since) {
    if (!ms.count(name)) order.push_back(name);
    ms[name].push_back(std::chrono::duration<double, std::milli>(Clock::now() - since).count());
  }
  void print(const char* title) const {
    std::printf("%s\n", title);
    for (const auto& name : order) {
      std::vector<double> v = ms.at(name);
      std::sort(v.begin(), v.end());
      std::printf("  %-34s median %8.1f ms   worst %8.1f ms\n", name.c_str(), v[v.size() / 2], v.back());
    }
  }
};

bool fail(const std::string& what, const Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.text.c_str());
  return false;
}

// The text steps after speech to text and the paste, shared by both engines.
bool finish(shell::Shell& shell, const Settings& settings, std::string text, Steps& steps) {
  auto t = Clock::now();
  text = transcription::apply_spoken_punctuation(text, true);
  text = transcription::apply_learned_fixes(text, transcription::load_learned_fixes(shell));
  text = dictation::polish_dictation(shell, settings, text);
  steps.add("punctuation, fixes, clean-up", t);
  t = Clock::now();
  auto pasted = dictation::paste_text(text);
  if (!pasted.ok()) return fail("paste", pasted.error());
  steps.add("paste (incl. 400 ms wait)", t);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BUILD_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path build = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  const fs::path root = fs::temp_directory_path() / ("pv-dictation-steps-" + std::to_string(getpid()));
  const fs::path models = root / "data" / "models";
  fs::create_directories(models);
  fs::create_directories(root / "res" / "whisper-engine");
  fs::copy_file(build / "fixtures" / "ggml-silero-vad.bin", models / "ggml-silero-v5.1.2.bin");
  const fs::path real = build / "fixtures" / "real" / "ggml-base.bin";
  const bool real_weights = fs::exists(real);
  fs::path engine = build / "bin" / "whisper-engine" / "whisper-cli";
  const fs::path small = models / models::small_model_file().file_name;
  if (real_weights) {
    fs::copy_file(real, small);
  } else {
    engine = root / "res" / "whisper-engine" / "whisper-cli";
    fs::copy_file(build / "tests" / "fake_whisper_cli", engine);
    std::ofstream(root / "plan.json")
        << R"({"result":"{\"result\":{\"language\":\"en\"},\"transcription\":[{\"offsets\":{\"from\":0,\"to\":4000},\"text\":\" the meeting starts at ten\"}]}"})";
    ::setenv("FAKE_WHISPER_PLAN", (root / "plan.json").c_str(), 1);
  }

  auto speech = transcription::load_track_16k(build / "fixtures" / "speech-en.wav");
  if (!speech.ok()) return fail("speech fixture", speech.error()), 1;
  std::vector<float> audio = speech.value();
  audio.resize(5 * 16000, 0.0f);  // one 5 s utterance

  shell::FakeShell shell(root, root / "res");
  keyboard::FakeKeyboardHook keyboard;
  clipboard::FakeClipboard clipboard;
  dictation::DictationEnv env;
  env.keyboard = &keyboard;
  env.clipboard = &clipboard;
  dictation::install_dictation_env(env);
  Settings settings = default_settings();
  settings.save_location = (root / "rec").string();
  settings.dictation_language = "en";
  settings.dictation_vocabulary = "Lisbon, kombucha";
  if (auto saved = persist_settings(shell, settings); !saved.ok()) return fail("settings", saved.error()), 1;

  http::testing::StubServer server(root / "stand-in", true);
  server.set_routes({{"/openai/v1/audio/transcriptions",
                      nlohmann::json::array({{{"body", R"({"text":" the meeting starts at ten"})"}}})}});
  dictation::set_stt_endpoints({server.base_url(), server.base_url(), server.base_url(), server.ca_file()});
  if (auto stored = dictation::set_stt_key("groq", "sk-bench"); !stored.ok()) return fail("keyring", stored.error()), 1;

  Steps local, cloud;
  const std::optional<std::string> hint = dictation::vocabulary_hint(settings.dictation_vocabulary);
  for (int i = 0; i < runs; ++i) {
    // Local: voice detection, the engine over the cut, the text steps, the paste.
    auto start = Clock::now(), t = start;
    auto loaded = load_settings(shell);
    if (!loaded.ok()) return fail("settings", loaded.error()), 1;
    local.add("settings", t);
    t = Clock::now();
    auto ranges = transcription::detect_speech(models / "ggml-silero-v5.1.2.bin", audio);
    if (!ranges.ok() || ranges.value().empty()) return std::fprintf(stderr, "no speech found\n"), 1;
    local.add("voice detection", t);
    auto [b, e] = dictation::speech_cut(ranges.value(), audio.size());
    std::span<const float> cut = std::span<const float>(audio).subspan(b, e - b);
    t = Clock::now();
    auto run = transcription::run_whisper_cli(engine, small, cut, "en", dictation::dictation_audio_context(cut.size()), hint);
    if (!run.ok()) return fail("engine", run.error()), 1;
    std::string text = dictation::join_segments(run.value().segments);
    local.add(real_weights ? "whisper-cli (base weights)" : "whisper-cli (fake engine)", t);
    if (!finish(shell, loaded.value(), text, local)) return 1;
    local.add("release to pasted text", start);

    // Cloud: the key, the WAV, the request to the stand-in, the text steps, the paste.
    start = t = Clock::now();
    loaded = load_settings(shell);
    cloud.add("settings", t);
    t = Clock::now();
    auto key = dictation::read_stt_key("groq");
    if (!key.ok() || !key.value()) return std::fprintf(stderr, "no key\n"), 1;
    cloud.add("key from the keyring", t);
    t = Clock::now();
    std::string wav = dictation::dictation_wav(audio);
    cloud.add("WAV in memory (160 kB)", t);
    t = Clock::now();
    auto answered = dictation::transcribe_cloud(*dictation::find_cloud_engine("groq"), *key.value(), audio, "en", hint);
    if (!answered.ok()) return fail("cloud", answered.error()), 1;
    cloud.add("HTTPS request to the stand-in", t);
    if (!finish(shell, loaded.value(), answered.value(), cloud)) return 1;
    cloud.add("release to pasted text", start);
  }
  std::printf("%d dictations of a 5 s utterance, %s\n", runs, clipboard.history().back().c_str());
  local.print(real_weights ? "local engine, real base weights:" : "local engine, fake whisper-cli:");
  cloud.print("cloud engine (Groq), TLS stand-in on 127.0.0.1:");
  (void)dictation::clear_stt_key("groq");
  fs::remove_all(root);
  return 0;
}
