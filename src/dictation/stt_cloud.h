// The dictation's cloud speech-to-text engines (OpenAI, Groq, Mistral): the in-memory WAV of the samples,
// the multipart request with the user's key, and the reading of the answer into text or the texts the
// pill shows. The key goes only into the Authorization header of an HTTPS request to the engine's base
// (stt_endpoints), never to a log.
//
// Threads: the dictation's processing thread; transcribe_cloud blocks for up to cloud_timeout_ms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http/http.h"

namespace parlavine::dictation {

struct CloudEngine {
  std::string_view name;   // the setting's value: "openai", "groq", "mistral"
  std::string_view label;  // in messages: "OpenAI", ...
  std::string_view path;   // appended to the engine's base
  std::string_view model;
  bool sends_prompt;       // the vocabulary hint goes out as "prompt"
};

// The engine of a `dictation_engine` value (byte for byte); none for every other text.
const CloudEngine* find_cloud_engine(std::string_view engine);

// RIFF/WAVE, PCM 16-bit mono 16 kHz, built in memory; each sample through wav::float_to_pcm16.
std::string dictation_wav(std::span<const float> samples);

// The request's total time-out: 30 s plus 1 s for every whole 5 s of audio (300 s of audio: 90 s).
long cloud_timeout_ms(std::size_t sample_count);

// The POST for `samples`: parts file, model, response_format, then language (absent for "auto") and
// prompt (only for engines that send it, and only with a hint).
http::Request cloud_request(const CloudEngine& engine, const std::string& key, std::span<const float> samples,
                            const std::string& language, const std::optional<std::string>& hint);

// The text of an answer (trimmed), or the pill's text for a failure: "Couldn't reach {label}. Check your
// internet connection.", "{label} refused the key: check it in Settings → Dictation.", "{label}: rate
// limit or credit reached.", "{label} error ({status}): {first 200 characters of the body}", or
// "error decoding response body".
Result<std::string> read_cloud_answer(const CloudEngine& engine, const http::Outcome<http::Response>& outcome);

// One request to the engine's base in stt_endpoints(); not retried.
Result<std::string> transcribe_cloud(const CloudEngine& engine, const std::string& key,
                                     std::span<const float> samples, const std::string& language,
                                     const std::optional<std::string>& hint);

}  // namespace parlavine::dictation
