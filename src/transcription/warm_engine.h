// A speech engine that keeps its model loaded between runs: one long-lived engine process (whisper-warm,
// beside whisper-cli) that takes one run after another. A run gives the same segments, the same language
// and the same error texts as run_whisper_cli with the same audio and settings; the process is released
// once it has been idle for a set time, and started again by the next run.
//
// A crash of the engine fails only the run it was doing (its error text as a crashed whisper-cli gives it);
// the next run starts a new process. So does any failed run, another program or model, and a program or
// model file changed on disk (an update, a new download).
//
// Threads: any thread; runs are serialised. A watcher thread ends an idle process; it is started with the
// process and ends with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "transcription/engine_runner.h"

namespace parlavine::transcription {

// The warm engine program for an engine folder's whisper-cli: whisper-warm in the same folder.
std::filesystem::path warm_engine_program(const std::filesystem::path& whisper_cli);

// The engine's answer to a run, {"exit": N, "stderr": TEXT} with N in [0, 255], as an outcome; none for
// anything else.
std::optional<ChildOutcome> read_engine_reply(std::string_view line);

struct WarmEngineOptions {
  std::chrono::seconds idle_limit{600};
  // The clock of the idle limit (the watcher polls it at least every `watch_every`).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds watch_every{30000};
  // How long a start may load the model before the run reports it as slow (`getting_ready`).
  std::chrono::milliseconds slow_start{400};
};

class WarmEngine {
 public:
  explicit WarmEngine(WarmEngineOptions options = {});
  ~WarmEngine();
  WarmEngine(const WarmEngine&) = delete;
  WarmEngine& operator=(const WarmEngine&) = delete;

  // One run as run_whisper_cli(whisper_cli, model, ...) gives it, by `program` with `model` loaded (started
  // first when none runs for them). `getting_ready(true)` is called when loading the model takes longer
  // than `slow_start`, and `getting_ready(false)` once it is loaded then. The time-out covers the start
  // too. Errors: run_whisper_cli's texts, with `program` in "Couldn't start the speech engine (...)".
  Result<EngineTranscript> run(const std::filesystem::path& program, const std::filesystem::path& model,
                               std::span<const float> samples, std::string_view language,
                               std::optional<uint32_t> audio_ctx, std::optional<std::string> prompt,
                               const std::function<void(bool)>& getting_ready = {},
                               std::optional<std::chrono::seconds> timeout = std::nullopt);

  // Ends the process when it has been idle for the limit by the clock; true when it did.
  bool release_if_idle();
  // Ends the process now (waits for a run in progress).
  void release();
  // The running engine process, none when released.
  std::optional<int> engine_pid() const;

 private:
  struct Process;
  void stop_process(std::unique_lock<std::mutex>& lock);
  void watch();

  WarmEngineOptions options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::unique_ptr<Process> process_;
  std::chrono::steady_clock::time_point last_used_;
  bool stopping_ = false;
  bool watching_ = false;  // a watcher thread runs
  std::thread watcher_;
};

}  // namespace parlavine::transcription
