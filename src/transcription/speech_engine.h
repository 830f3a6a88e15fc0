// The speech engine's files: whisper-cli in the resources folder "whisper-engine" and the model files in
// the data folder's "models", fetched on first use. Any thread; no lock of its own (the downloader
// serialises transfers).
#pragma once

#include <filesystem>

#include "base/result.h"
#include "models/model_files.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::transcription {

struct SpeechEnginePaths {
  std::filesystem::path large_model;  // meetings, dictation quality "best"
  std::filesystem::path vad_model;    // Silero voice detection
  std::filesystem::path engine;       // whisper-cli
  std::filesystem::path small_model;  // dictation quality "fast"; not downloaded here
};

// The four paths, after checking the engine and fetching both models (stage
// "downloading_transcription_model"). "The speech engine is missing (<path>). Please reinstall YAVO
// Parlavine." when whisper-cli is not installed (nothing is downloaded then); else the downloader's text.
Result<SpeechEnginePaths> ensure_speech_engine(shell::Shell& app);

}  // namespace parlavine::transcription
