// One 5 s utterance from the key release to the pasted text, step by step, for the local engine (the real
// base weights when tests/fixtures/real-weights.sh has made them, else the fake engine) and for a cloud
// engine (Groq's request to a local TLS stand-in, so what is measured is the program's own cost plus the
// stand-in's). Keyboard and clipboard are the doubles; the paste step includes its fixed 400 ms wait for the
// target to read the clipboard. Run under scripts/test-env.sh (the Groq key lives in the keyring).
//
// With the real weights the engine step (the warm engine, whisper-warm) is set against whisper's own compute
// for the same audio and settings (whisper_full in this process, on a model it keeps loaded: the reference)
// and against a whisper-cli run per dictation (the cold path), the three in turn in each round, the order of
// the first two alternating. Memory: this process (it stands for the program, which never holds the
// dictation model itself) plus the engine process, idle with the model loaded and after its release.
//   dictation_steps_bench BUILD_DIR [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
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
#include "models/threads.h"
#include "platform/clipboard/fake_clipboard.h"
#include "platform/http/testing/stub_server.h"
#include "platform/keyboard/fake_keyboard.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"
#include "transcription/fixes.h"
#include "transcription/resample.h"
#include "transcription/spoken.h"
#include "transcription/cli_decoding.h"
#include "transcription/vad.h"
#include "transcription/warm_engine.h"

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

struct Span {
  double median, min, max;
};
Span span_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return {median, v.front(), v.back()};
}

// Resident memory of a process in MiB (VmRSS), 0 when it does not exist.
double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// whisper_full in this process with the model kept loaded: the same calls as whisper-warm makes for the same
// arguments, a fresh state per run made before the clock starts.
struct Reference {
  whisper_context* ctx = nullptr;
  explicit Reference(const fs::path& model) {
    whisper_context_params c = whisper_context_default_params();
    c.flash_attn = true;
    ctx = whisper_init_from_file_with_params_no_state(model.c_str(), c);
  }
  ~Reference() {
    if (ctx) whisper_free(ctx);
  }
  // Milliseconds of whisper_full, and the text it gives.
  std::pair<double, std::string> run(std::span<const float> cut, const std::vector<std::string>& args) {
    transcription::RunParams p;
    transcription::Reply refused;
    if (!transcription::parse_cli_arguments(args, p, refused)) return {0, "refused: " + refused.stderr_text};
    std::vector<float> audio;  // as whisper-cli reads the 16-bit WAV back
    for (float x : cut) audio.push_back(float(transcription::float_to_pcm16(x)) / 32768.0f);
    whisper_state* state = whisper_init_state(ctx);
    whisper_full_params w = transcription::cli_decoding(p);
    auto t = Clock::now();
    int rc = whisper_full_with_state(ctx, state, w, audio.data(), int(audio.size()));
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    std::vector<transcription::EngineSegment> segments;
    for (int i = 0; rc == 0 && i < whisper_full_n_segments_from_state(state); ++i)
      segments.push_back({0, whisper_full_get_segment_text_from_state(state, i)});
    whisper_free_state(state);
    return {ms, rc == 0 ? dictation::join_segments(segments) : "failed"};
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
    fs::copy_file(build / "tests" / "fake_whisper_cli", transcription::warm_engine_program(engine));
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
  const fs::path warm = transcription::warm_engine_program(engine);
  auto& engine_process = dictation::dictation_engine();
  auto cut_of = [&]() -> std::optional<std::span<const float>> {
    auto ranges = transcription::detect_speech(models / "ggml-silero-v5.1.2.bin", audio);
    if (!ranges.ok() || ranges.value().empty()) return std::nullopt;
    auto [b, e] = dictation::speech_cut(ranges.value(), audio.size());
    return std::span<const float>(audio).subspan(b, e - b);
  };
  const std::optional<std::span<const float>> the_cut = cut_of();
  if (!the_cut) return std::fprintf(stderr, "no speech found\n"), 1;
  const uint32_t the_ctx = dictation::dictation_audio_context(the_cut->size());

  // The first dictation after a release loads the model; then the idle program's memory with it loaded
  // and after its release.
  const double rss_before = rss_mib(getpid());
  auto t_first = Clock::now();
  if (auto r = engine_process.run(warm, small, *the_cut, "en", the_ctx, hint); !r.ok()) return fail("engine", r.error()), 1;
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_first).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double rss_loaded_self = rss_mib(getpid()), rss_loaded_engine = rss_mib(*engine_process.engine_pid());
  engine_process.release();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double rss_released = rss_mib(getpid());
  if (auto r = engine_process.run(warm, small, *the_cut, "en", the_ctx, hint); !r.ok()) return fail("engine", r.error()), 1;

  std::unique_ptr<Reference> reference;
  if (real_weights) reference = std::make_unique<Reference>(small);
  std::vector<double> ours_ms, reference_ms, cold_ms, ratios;
  std::string ours_text, reference_text, cold_text;
  for (int i = 0; i < runs; ++i) {
    if (reference) {  // the engine step against whisper's own compute and against a whisper-cli run
      std::vector<std::string> args = transcription::engine_arguments(small, "speech.wav", "en", models::thread_count(),
                                                                      the_ctx, hint, "result");
      double ours = 0, ref = 0;
      auto time_ours = [&] {
        auto t = Clock::now();
        auto r = engine_process.run(warm, small, *the_cut, "en", the_ctx, hint);
        ours = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        ours_text = r.ok() ? dictation::join_segments(r.value().segments) : r.error().text;
      };
      auto time_reference = [&] { std::tie(ref, reference_text) = reference->run(*the_cut, args); };
      if (i % 2 == 0) time_ours(), time_reference();
      else time_reference(), time_ours();
      auto t = Clock::now();
      auto r = transcription::run_whisper_cli(engine, small, *the_cut, "en", the_ctx, hint);
      cold_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      cold_text = r.ok() ? dictation::join_segments(r.value().segments) : r.error().text;
      ours_ms.push_back(ours);
      reference_ms.push_back(ref);
      ratios.push_back(ours / ref);
    }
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
    auto run = engine_process.run(warm, small, cut, "en", dictation::dictation_audio_context(cut.size()), hint);
    if (!run.ok()) return fail("engine", run.error()), 1;
    std::string text = dictation::join_segments(run.value().segments);
    local.add(real_weights ? "warm engine (base weights)" : "warm engine (fake engine)", t);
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
  local.print(real_weights ? "local engine, real base weights:" : "local engine, fake engine:");
  if (reference) {
    Span a = span_of(ours_ms), b = span_of(reference_ms), c = span_of(cold_ms), q = span_of(ratios);
    std::printf("engine step against whisper's own compute, %d rounds, %d threads:\n", runs, models::thread_count());
    std::printf("  %-34s median %8.1f ms   min %8.1f   max %8.1f\n", "ours: warm engine step", a.median, a.min, a.max);
    std::printf("  %-34s median %8.1f ms   min %8.1f   max %8.1f\n", "reference: whisper_full, loaded", b.median,
                b.min, b.max);
    std::printf("  %-34s median %8.1f ms   min %8.1f   max %8.1f\n", "before: whisper-cli per dictation", c.median,
                c.min, c.max);
    std::printf("  ratio ours / reference: %.2f (medians), per round median %.2f, min %.2f, max %.2f\n",
                a.median / b.median, q.median, q.min, q.max);
    std::printf("  ratio before / reference: %.2f (medians)\n", c.median / b.median);
    if (ours_text != reference_text || ours_text != cold_text)
      std::printf("  TEXTS DIFFER: ours \"%s\", reference \"%s\", whisper-cli \"%s\"\n", ours_text.c_str(),
                  reference_text.c_str(), cold_text.c_str());
    else
      std::printf("  same text from all three\n");
  }
  std::printf("first dictation after a release (start, model load, run): %.1f ms\n", first_ms);
  std::printf("resident memory: program %.1f MiB before the first dictation; with the model loaded, program %.1f MiB +\n"
              "  engine process %.1f MiB = %.1f MiB; after the release %.1f MiB (no engine process)\n",
              rss_before, rss_loaded_self, rss_loaded_engine, rss_loaded_self + rss_loaded_engine, rss_released);
  cloud.print("cloud engine (Groq), TLS stand-in on 127.0.0.1:");
  (void)dictation::clear_stt_key("groq");
  engine_process.release();
  fs::remove_all(root);
  return 0;
}
