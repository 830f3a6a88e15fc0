#include "base/wav.h"

#include <cmath>
#include <cstring>

namespace parlavine::wav {
namespace {

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool read_exact(std::FILE* f, uint8_t* out, size_t n) { return std::fread(out, 1, n, f) == n; }

bool skip(std::FILE* f, uint64_t n) {
  uint8_t scratch[4096];
  while (n > 0) {
    size_t step = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
    if (!read_exact(f, scratch, step)) return false;
    n -= step;
  }
  return true;
}

Walk stop(WalkError e) { return Walk{e}; }

}  // namespace

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::array<uint8_t, 44> pcm16_header(uint16_t channels, uint32_t rate, uint32_t data_bytes) {
  std::array<uint8_t, 44> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put32(&h[4], data_bytes + 36);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put32(&h[16], 16);
  put16(&h[20], 1);
  put16(&h[22], channels);
  put32(&h[24], rate);
  put32(&h[28], rate * 2u * channels);
  put16(&h[32], static_cast<uint16_t>(2 * channels));
  put16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], data_bytes);
  return h;
}

int16_t float_to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  float c = std::fmin(std::fmax(sample, -1.0f), 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::trunc(c));
}

Walk walk_to_data(std::FILE* f, uint32_t max_fmt_bytes, const FmtCheck& on_fmt) {
  uint8_t head[12];
  if (!read_exact(f, head, 12) || std::memcmp(head, "RIFF", 4) != 0) return stop(WalkError::kNoRiff);
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return stop(WalkError::kNoWave);
  bool have_fmt = false;
  uint64_t pos = 12;
  for (;;) {
    uint8_t chunk[8];
    if (!read_exact(f, chunk, 8)) return stop(have_fmt ? WalkError::kNoData : WalkError::kNoFmt);
    pos += 8;
    uint32_t size = le32(chunk + 4);
    uint64_t padded = uint64_t(size) + (size % 2);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size > max_fmt_bytes) return stop(WalkError::kFmtTooLarge);
      uint8_t fmt[kFmtKeptBytes] = {};
      uint32_t kept = size < kFmtKeptBytes ? size : kFmtKeptBytes;
      if (!read_exact(f, fmt, kept) || !skip(f, padded - kept)) return stop(WalkError::kShortRead);
      if (!on_fmt(fmt, size)) return stop(WalkError::kFmtRefused);
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return stop(WalkError::kDataBeforeFmt);
      return Walk{WalkError::kNone, pos, size};
    } else if (!skip(f, padded)) {
      return stop(WalkError::kShortRead);
    }
    pos += padded;
  }
}

}  // namespace parlavine::wav
