// Test helper: a plan for the fake whisper-cli and a private temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/testing/temp_files.h"

namespace parlavine::transcription::testing {

// A folder removed when the object goes, and reading a whole file (the shared test helpers).
using parlavine::testing::read_file;
using parlavine::testing::TempDir;

// Writes `plan` and points FAKE_WHISPER_PLAN at it (the child inherits the environment).
inline void set_plan(const std::filesystem::path& dir, const nlohmann::json& plan) {
  std::filesystem::path p = dir / "plan.json";
  std::ofstream(p) << plan.dump();
  ::setenv("FAKE_WHISPER_PLAN", p.c_str(), 1);
}

}  // namespace parlavine::transcription::testing
