// Test helper: writes WAV files of any PCM/float layout from float samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace parlavine::transcription::testing {

inline void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// Interleaved `samples` (frames × channels) as a WAV file; bits 8/16/24/32 PCM or 32 float.
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t rate,
                      uint16_t channels = 1, uint16_t bits = 16, bool is_float = false) {
  std::string data;
  int bytes = bits / 8;
  for (float s : samples) {
    if (is_float) {
      uint32_t u;
      std::memcpy(&u, &s, 4);
      put_le(data, u, 4);
    } else if (bits == 8) {
      data.push_back(char(int(std::lround(s * 127.0f)) + 128));
    } else {
      double scale = double(uint64_t(1) << (bits - 1)) - 1;
      int64_t v = std::llround(double(s) * scale);
      put_le(data, uint64_t(v), bytes);
    }
  }
  std::string h = "RIFF";
  put_le(h, 36 + data.size(), 4);
  h += "WAVEfmt ";
  put_le(h, 16, 4);
  put_le(h, is_float ? 3 : 1, 2);
  put_le(h, channels, 2);
  put_le(h, rate, 4);
  put_le(h, uint64_t(rate) * channels * bytes, 4);
  put_le(h, channels * bytes, 2);
  put_le(h, bits, 2);
  h += "data";
  put_le(h, data.size(), 4);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(h.data(), 1, h.size(), f);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

}  // namespace parlavine::transcription::testing
