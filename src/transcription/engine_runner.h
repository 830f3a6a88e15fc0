// The external speech engine: one whisper-cli run over 16 kHz samples in a private working folder
// (speech.wav in, result.json out), answering the engine's segments and the language it reports.
// Runs may overlap (a meeting and a dictation): each has its own folder and the runner keeps no state.
// Blocks the calling thread until the engine ends or its time-out kills it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "transcription/child_process.h"

namespace parlavine::transcription {

struct EngineSegment {
  int64_t key = 0;  // midpoint in centiseconds: (from + to) / 20, truncated toward zero
  std::string text;
};

struct EngineTranscript {
  std::vector<EngineSegment> segments;
  std::string language;
};

// How long a run may take before the engine is killed: 30 minutes plus three times the audio's length.
std::chrono::seconds engine_timeout(size_t samples);

// Runs the engine once. `language` is a code or "auto"; `prompt` is passed only when not blank.
// Errors: the system's text (working folder, result.json), the WAV writer's, "Couldn't start the speech
// engine (<path>): <cause>", "Speech engine failed (exit code: N): <stderr>", the JSON reader's with
// " at line L column C".
Result<EngineTranscript> run_whisper_cli(const std::filesystem::path& engine, const std::filesystem::path& model,
                                         std::span<const float> samples, std::string_view language,
                                         std::optional<uint32_t> audio_ctx, std::optional<std::string> prompt,
                                         std::optional<std::chrono::seconds> timeout = std::nullopt);
// The same over pieces of audio played one after another (a stitched track, without copying it).
using AudioPieces = std::span<const std::span<const float>>;
Result<EngineTranscript> run_whisper_cli(const std::filesystem::path& engine, const std::filesystem::path& model,
                                         AudioPieces pieces, std::string_view language,
                                         std::optional<uint32_t> audio_ctx, std::optional<std::string> prompt,
                                         std::optional<std::chrono::seconds> timeout = std::nullopt);

// Reads result.json's text (strict: every listed key once, integers only).
Result<EngineTranscript> parse_engine_output(std::string_view json_text);

// Pieces of a run, shared with the warm engine (warm_engine.h).
// The engine's environment: PATH with the running program's folder first.
std::vector<std::pair<std::string, std::string>> engine_environment();
// "Speech engine failed (<how the engine ended>): <its standard error, trimmed>".
Error engine_failure(const ChildOutcome& outcome, std::chrono::seconds timeout);
// Runs `body` with speech.wav (the pieces) in a fresh private working folder and the base name of the
// result file beside it, then removes the folder (moved under PARLAVINE_DEBUG_DIR when that is set).
using EngineRunBody = std::function<Result<EngineTranscript>(const std::filesystem::path& wav,
                                                             const std::filesystem::path& output_base)>;
Result<EngineTranscript> in_working_folder(AudioPieces pieces, const EngineRunBody& body);
// Reads <output_base>.json as the engine wrote it.
Result<EngineTranscript> read_engine_result(const std::filesystem::path& output_base);

// The engine's argument list after the program path.
std::vector<std::string> engine_arguments(const std::filesystem::path& model, const std::filesystem::path& wav,
                                          std::string_view language, int32_t threads,
                                          std::optional<uint32_t> audio_ctx, const std::optional<std::string>& prompt,
                                          const std::filesystem::path& output_base);

}  // namespace parlavine::transcription
