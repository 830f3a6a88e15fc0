// WAV files of the transcription: a streaming reader for raw tracks (PCM integers up to 32 bits or
// 32-bit floats, any rate and channel count) and a writer of 16-bit mono PCM through an 8 KiB buffer.
// Error texts are the ones the pages and transcript-error.txt show. Not thread-safe per object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/wav.h"

namespace parlavine::transcription {

struct WavFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint16_t bits_per_sample = 0;  // significant bits
  uint16_t container_bytes = 0;  // bytes per sample in the file
  bool is_float = false;
};

struct FileCloser {
  void operator()(std::FILE* f) const;
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Streams the samples of one WAV file, one interleaved sample at a time, as floats in [-1, 1].
class WavReader {
 public:
  // Opens the file and reads its header; refuses zero channels, a zero rate and unknown formats.
  static Result<WavReader> open(const std::filesystem::path& path);

  const WavFormat& format() const { return format_; }
  // Number of whole frames announced by the data chunk.
  uint64_t frames() const { return samples_left_total_ / format_.channels; }
  // Frames the file actually holds after the header, at most frames(): for sizing buffers.
  uint64_t frames_in_file() const { return samples_in_file_ / format_.channels; }
  // Ends the data where the file ends when the header claims more (a track cut short by a fault): the
  // samples there are read, and next() ends at them instead of failing. Call before the first next().
  void end_at_file_end() { samples_left_total_ = samples_left_ = samples_in_file_; }
  // Reads the next sample; nullopt at the end of the data; an error text on a failed read.
  Result<std::optional<float>> next();
  // Passes over the next `samples` samples (at most those left) without reading them; an error text when
  // the file cannot be positioned.
  Result<void> skip(uint64_t samples);

 private:
  Result<void> refill();

  FilePtr file_;
  WavFormat format_;
  uint64_t samples_left_total_ = 0;
  uint64_t samples_in_file_ = 0;
  uint64_t samples_left_ = 0;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t buffer_pos_ = 0, buffer_len_ = 0;
};

// Writes 16-bit signed mono PCM at 16 kHz. Floats are clamped to [-1, 1], times 32767, truncated.
class WavWriter {
 public:
  static Result<WavWriter> create(const std::filesystem::path& path);
  Result<void> write(float sample);
  // Writes the lengths into the header and closes the file.
  Result<void> finalize();

 private:
  Result<void> flush();

  FilePtr file_;
  std::filesystem::path path_;
  uint64_t samples_ = 0;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t buffer_len_ = 0;
};

// The 16-bit value a float sample is written as (the WAV module's rule).
using wav::float_to_pcm16;

}  // namespace parlavine::transcription
