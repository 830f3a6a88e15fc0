// whisper-cli's reading of a run's arguments (engine_arguments, engine_runner.h) and the decoding
// parameters it sets for them, so that another program making the same whisper calls (whisper-warm, the
// dictation benchmark) decodes exactly as a whisper-cli run does.
//
// Threads: pure functions, any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <whisper.h>

namespace parlavine::transcription {

// whisper-cli's defaults for the arguments our runs pass.
struct RunParams {
  int32_t n_threads = std::min(4, int32_t(std::thread::hardware_concurrency()));
  int32_t max_len = 0;
  int32_t best_of = whisper_full_default_params(WHISPER_SAMPLING_GREEDY).greedy.best_of;
  int32_t beam_size = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH).beam_search.beam_size;
  int32_t audio_ctx = 0;
  bool split_on_word = false;
  bool output_json = false;
  bool suppress_nst = false;
  std::string language = "en";
  std::string prompt;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// How a whisper-cli run ends: its exit code and what it wrote to standard error.
struct Reply {
  int exit = 0;
  std::string stderr_text;
};

// Reads the arguments as whisper-cli does (`--model` and `--no-prints` are taken and ignored). False, with
// whisper-cli's exit code and text in `reply`, for an argument whisper-cli would refuse.
bool parse_cli_arguments(const std::vector<std::string>& args, RunParams& p, Reply& reply);
// The decoding parameters whisper-cli gives whisper_full for `p` (its strings point into `p`).
whisper_full_params cli_decoding(const RunParams& p);

}  // namespace parlavine::transcription
