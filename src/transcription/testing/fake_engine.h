// Test helper: a plan for the fake whisper-cli and a private temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace parlavine::transcription::testing {

// A folder removed when the object goes.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& tag) {
    std::string t = (std::filesystem::temp_directory_path() / ("pv-" + tag + "-XXXXXX")).string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Writes `plan` and points FAKE_WHISPER_PLAN at it (the child inherits the environment).
inline void set_plan(const std::filesystem::path& dir, const nlohmann::json& plan) {
  std::filesystem::path p = dir / "plan.json";
  std::ofstream(p) << plan.dump();
  ::setenv("FAKE_WHISPER_PLAN", p.c_str(), 1);
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace parlavine::transcription::testing
