// The WAV format (RIFF "WAVE"), shared by the capture's tracks, the clips and the transcription's reader
// and writer: the walk over the chunks up to "data", the canonical 44-byte header of 16-bit PCM and the
// float-to-16-bit rule. What a caller accepts and the texts it answers stay with the caller.
//
// Threads: any thread; a walk uses its FILE alone.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace parlavine::wav {

// The 44-byte header of `data_bytes` bytes of interleaved 16-bit integer PCM.
std::array<uint8_t, 44> pcm16_header(uint16_t channels, uint32_t rate, uint32_t data_bytes);

// 1.5 -> 32767, -1.0 -> -32767, 0.5 -> 16383, NaN -> 0: clamp to [-1, 1], scale by 32767, truncate.
int16_t float_to_pcm16(float sample);

// Bytes of a "fmt " chunk handed to the caller: all the fields of WAVE_FORMAT_EXTENSIBLE.
constexpr uint32_t kFmtKeptBytes = 40;

enum class WalkError {
  kNone,           // the data chunk was found
  kNoRiff,         // fewer than 12 bytes, or no "RIFF" at the start
  kNoWave,         // no "WAVE" after the RIFF size
  kNoFmt,          // the file ended at a chunk header and no "fmt " chunk came
  kNoData,         // the file ended at a chunk header after a "fmt " chunk
  kShortRead,      // the file ended inside a chunk
  kFmtTooLarge,    // a "fmt " chunk larger than max_fmt_bytes, not read
  kDataBeforeFmt,  // the "data" chunk came before any "fmt " chunk
  kFmtRefused,     // on_fmt answered false
};

struct Walk {
  WalkError error = WalkError::kNone;
  uint64_t data_offset = 0;  // of the first data byte
  uint32_t data_bytes = 0;   // as the data chunk's header says; may be more than the file holds
};

// Gets each "fmt " chunk's first kFmtKeptBytes bytes (zeros past the chunk's end) and its size; false
// stops the walk with kFmtRefused.
using FmtCheck = std::function<bool(const uint8_t* fmt, uint32_t size)>;

// Reads `f` from its start (the current position) up to the data chunk's header, skipping other chunks
// and the pad byte after an odd size by reading them; on success `f` stands at the first data byte. After
// a failed read std::ferror(f) is set and errno holds the system's code.
Walk walk_to_data(std::FILE* f, uint32_t max_fmt_bytes, const FmtCheck& on_fmt);

// Little-endian fields.
uint16_t le16(const uint8_t* p);
uint32_t le32(const uint8_t* p);

}  // namespace parlavine::wav
