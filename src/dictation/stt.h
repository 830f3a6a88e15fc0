// Speech to text for one finished dictation: the language and engine from the settings, the local whisper
// engine over the span of detected speech or a cloud engine (stt_cloud.h) over all of it, spoken
// punctuation, learned fixes and the polish step.
//
// Threads: the dictation's processing thread (one dictation at a time); blocks on the engine and on
// model downloads and on a cloud request. The engine's idle release runs on its own watcher thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "transcription/engine_runner.h"
#include "transcription/warm_engine.h"
#include "transcription/vad.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::dictation {

// The finished text (empty when nothing was heard) or an error text for the pill.
Result<std::string> transcribe_dictation(shell::Shell& shell, std::span<const float> samples);

// The local engine of dictation (whisper-warm): its model stays loaded until 10 minutes after the last
// dictation by the dictation env's clock. Lives as long as the process.
transcription::WarmEngine& dictation_engine();

// The language code for the engine: dictation_language when not empty, else meeting_language; exactly "en"
// or "fr", "auto" for every other value.
std::string dictation_language_code(std::string_view dictation_language, std::string_view meeting_language);
// The pill label of a cloud engine ("OpenAI", "Groq", "Mistral", "your provider"); none for the local engine.
std::optional<std::string> engine_label(std::string_view engine);
// The vocabulary's terms (vocabulary_terms, vocabulary.h) joined with ", " and ended by "."; none when there
// are none.
std::optional<std::string> vocabulary_hint(std::string_view vocabulary);
// [first start - 3200, last end + 3200) within the sample count.
std::pair<size_t, size_t> speech_cut(std::span<const transcription::SpeechRange> ranges, size_t sample_count);
// len / 16000 × 50 (float, saturated) + 192, kept within [384, 1500].
uint32_t dictation_audio_context(size_t cut_samples);
// Segment texts trimmed, empty ones and [..] / (..) annotations dropped, joined with single spaces,
// hallucinations removed, trimmed.
std::string join_segments(const std::vector<transcription::EngineSegment>& segments);

}  // namespace parlavine::dictation
