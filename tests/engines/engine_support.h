// Helpers for the engine smoke tests: fixture paths, the speech sidecars, 16-bit WAV reading and running a
// child process with argv and captured output. Test code only; all calls are synchronous.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/temp_files.h"

namespace parlavine::engines_test {

// <build>/fixtures/NAME (or <build>/fixtures/real/NAME); the file need not exist.
std::filesystem::path fixture(const std::string& name);
std::filesystem::path real_fixture(const std::string& name);

// <build>/bin/whisper-engine/whisper-cli.
std::filesystem::path whisper_cli();

// The whole file parsed as JSON; throws on a missing or malformed file (the test fails with the message).
nlohmann::json read_json(const std::filesystem::path& path);

// Mono 16-bit PCM WAV samples scaled to [-1, 1); sample_rate receives the file's rate. Throws on other forms.
std::vector<float> read_wav_mono16(const std::filesystem::path& path, int& sample_rate);

struct SpokenSegment {
  std::string text;
  double start_s = 0;
  double end_s = 0;
};
// The sentences and their times from a speech fixture's sidecar (NAME.json beside NAME.wav).
std::vector<SpokenSegment> read_sidecar(const std::filesystem::path& wav);

struct ProcessResult {
  int exit_code = -1;  // the child's exit status, or 128 + signal
  std::string output;  // stdout and stderr interleaved, for failure messages
};
// Runs argv[0] (a path, no PATH search) with argv, no shell; waits for it to end.
ProcessResult run_process(const std::vector<std::string>& argv);

// A fresh empty folder under the system temp folder, removed by the destructor.
using parlavine::testing::TempDir;

// Lower-cased ASCII copy, for word matching in transcripts.
std::string lower_ascii(std::string text);

}  // namespace parlavine::engines_test
