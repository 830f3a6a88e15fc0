// Worker thread count for the engines (local language model, voice detection, whisper-cli's -t).
//
// Threads: any thread; nothing is cached, every call reads the environment and /sys again.
#pragma once

#include <cstdint>
#include <filesystem>

namespace parlavine::models {

// PARLAVINE_THREADS when it is a whole decimal int32 >= 1; else the number of physical cores; at least 1.
std::int32_t thread_count();

// The same, reading the CPU topology under `sys_root` (normally "/sys") and the variable's text `env`
// (nullptr when unset). For tests.
std::int32_t thread_count_from(const char* env, const std::filesystem::path& sys_root);

}  // namespace parlavine::models
