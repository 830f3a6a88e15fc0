#include "dictation/stt.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "base/unicode.h"
#include "core/settings.h"
#include "dictation/dictation.h"
#include "dictation/env.h"
#include "dictation/pill.h"
#include "dictation/rewrite.h"
#include "dictation/stt_cloud.h"
#include "dictation/stt_keys.h"
#include "dictation/vocabulary.h"
#include "models/model_files.h"
#include "platform/shell/shell.h"
#include "transcription/fixes.h"
#include "transcription/speech_engine.h"
#include "transcription/spoken.h"
#include "transcription/track.h"

namespace parlavine::dictation {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMargin = 3200;  // 0.2 s either side of the speech
constexpr const char* kUnknownProvider = "Unknown speech provider";

struct EnginePick {
  fs::path engine;
  fs::path vad;
  fs::path model;
};

Result<EnginePick> local_engine(shell::Shell& shell, const Settings& settings) {
  if (settings.dictation_quality == "best" && models::large_models_present(shell)) {
    PV_TRY(transcription::SpeechEnginePaths p, transcription::ensure_speech_engine(shell));
    return EnginePick{p.engine, p.vad_model, p.large_model};
  }
  PV_TRY(transcription::SpeechEnginePaths p, ensure_dictation_model(shell));
  return EnginePick{p.engine, p.vad_model, p.small_model};
}

Result<std::string> transcribe_local(shell::Shell& shell, const Settings& settings, std::span<const float> samples,
                                     const std::string& language) {
  PV_TRY(EnginePick pick, local_engine(shell, settings));
  PV_TRY(std::vector<transcription::SpeechRange> ranges, transcription::detect_speech(pick.vad, samples));
  if (ranges.empty()) return std::string();
  auto [begin, end] = speech_cut(ranges, samples.size());
  std::span<const float> cut = samples.subspan(begin, end - begin);
  uint32_t ctx = dictation_audio_context(cut.size());
  std::optional<std::string> hint = vocabulary_hint(settings.dictation_vocabulary);
  // The engine keeps the model loaded between dictations; while a start loads it slowly the pill says so.
  const fs::path program = transcription::warm_engine_program(pick.engine);
  auto getting_ready = [&shell](bool loading) {
    set_pill_state(shell, "writing", loading ? "Getting dictation ready…" : "Writing…");
  };
  PV_TRY(transcription::EngineTranscript t,
         dictation_engine().run(program, pick.model, cut, language, ctx, hint, getting_ready));
  if (language == "auto" && t.language != "en" && t.language != "fr") {
    PV_TRY(transcription::EngineTranscript again,
           dictation_engine().run(program, pick.model, cut, "en", ctx, hint, getting_ready));
    t = std::move(again);
  }
  return join_segments(t.segments);
}

Result<std::string> transcribe_with_cloud(shell::Shell& shell, const Settings& settings,
                                          std::span<const float> samples, const std::string& language,
                                          const std::string& label) {
  set_pill_state(shell, "writing", "Writing… (" + label + ")");
  const CloudEngine* engine = find_cloud_engine(settings.dictation_engine);
  if (!engine) return make_error(kUnknownProvider);
  PV_TRY(std::optional<std::string> key, read_stt_key(settings.dictation_engine));
  if (!key) return make_error("No " + label + " key saved: add it in Settings → Dictation.");
  return transcribe_cloud(*engine, *key, samples, language, vocabulary_hint(settings.dictation_vocabulary));
}

}  // namespace

transcription::WarmEngine& dictation_engine() {
  // Never destroyed: an engine process left at exit reads the end of its input and ends.
  static auto* engine = new transcription::WarmEngine(
      transcription::WarmEngineOptions{.idle_limit = std::chrono::minutes(10), .now = [] { return dictation_env().now(); }});
  return *engine;
}

std::string dictation_language_code(std::string_view dictation_language, std::string_view meeting_language) {
  std::string_view chosen = dictation_language.empty() ? meeting_language : dictation_language;
  if (chosen == "en" || chosen == "fr") return std::string(chosen);
  return "auto";
}

std::optional<std::string> engine_label(std::string_view engine) {
  if (engine.empty() || engine == "local") return std::nullopt;
  if (engine == "openai") return "OpenAI";
  if (engine == "groq") return "Groq";
  if (engine == "mistral") return "Mistral";
  return "your provider";
}

std::optional<std::string> vocabulary_hint(std::string_view vocabulary) {
  std::string hint;
  for (std::string_view term : vocabulary_terms(vocabulary)) {
    if (!hint.empty()) hint += ", ";
    hint += term;
  }
  if (hint.empty()) return std::nullopt;
  return hint + ".";
}

std::pair<size_t, size_t> speech_cut(std::span<const transcription::SpeechRange> ranges, size_t sample_count) {
  if (ranges.empty()) return {0, 0};
  uint64_t first = ranges.front().first, last = ranges.back().second;
  size_t begin = first > kMargin ? static_cast<size_t>(first - kMargin) : 0;
  uint64_t end = last + kMargin;
  if (end > sample_count) end = sample_count;
  if (begin > end) begin = static_cast<size_t>(end);
  return {begin, static_cast<size_t>(end)};
}

uint32_t dictation_audio_context(size_t cut_samples) {
  float frames = static_cast<float>(cut_samples) / 16000.0f * 50.0f;
  uint32_t n = frames >= 4294967295.0f ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(frames);
  uint64_t ctx = uint64_t(n) + 192;
  if (ctx < 384) ctx = 384;
  if (ctx > 1500) ctx = 1500;
  return static_cast<uint32_t>(ctx);
}

std::string join_segments(const std::vector<transcription::EngineSegment>& segments) {
  std::string joined;
  for (const auto& seg : segments) {
    std::string_view t = unicode::trim(seg.text);
    if (t.empty()) continue;
    if ((t.front() == '[' && t.back() == ']') || (t.front() == '(' && t.back() == ')')) continue;
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  return std::string(unicode::trim(transcription::remove_hallucinations(joined)));
}

Result<std::string> transcribe_dictation(shell::Shell& shell, std::span<const float> samples) {
  PV_TRY(Settings settings, load_settings(shell));
  std::string language = dictation_language_code(settings.dictation_language, settings.meeting_language);
  std::string text;
  if (std::optional<std::string> label = engine_label(settings.dictation_engine)) {
    PV_TRY(text, transcribe_with_cloud(shell, settings, samples, language, *label));
  } else {
    PV_TRY(text, transcribe_local(shell, settings, samples, language));
  }
  if (unicode::is_blank(text)) return std::string();
  text = transcription::apply_spoken_punctuation(text, true);
  text = transcription::apply_learned_fixes(text, transcription::load_learned_fixes(shell));
  return polish_dictation(shell, settings, text);
}

}  // namespace parlavine::dictation
