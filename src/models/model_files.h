// The model files the program downloads, all in the data folder's "models": their descriptors, the folder,
// and quick checks of which files are in place (existence only; the downloader checks sizes and digests).
//
// Threads: any thread; the checks are quick local work (the UI thread may call them).
#pragma once

#include <filesystem>

#include "base/result.h"
#include "models/download.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::models {

inline constexpr const char* kSummaryModelName = "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";

// Silero voice detection, 885,098 bytes.
ModelFile vad_model_file();
// Whisper small q5_1 (dictation quality "fast"), 190,085,487 bytes.
ModelFile small_model_file();
// Whisper large-v3-turbo q5_0 (meetings; dictation quality "best"), 574,041,195 bytes.
ModelFile large_model_file();
// Qwen3-4B-Instruct-2507-Q4_K_M.gguf on the hub, 2,497,281,120 bytes.
ModelFile summary_model_file();

// <data folder>/models, created with its parents; the file system's text on failure.
Result<std::filesystem::path> models_dir(shell::Shell& app);

// Whether the large speech model and the voice detection model are both in the models folder.
bool large_models_present(shell::Shell& app);
// Whether the small dictation model is in the models folder.
bool small_model_present(shell::Shell& app);
// Whether the summary model is in the models folder.
bool summary_model_present(shell::Shell& app);

}  // namespace parlavine::models
