// A raw track being written: 16 kHz mono 16-bit PCM WAV with the canonical 44-byte header, written
// through an 8 KiB buffer. The header lengths are kept true while recording (sync_header), so a process
// that is killed leaves a readable track; finalise() writes the final lengths. After a failed write the
// lengths count only the samples that reached the file, so the header never claims more than it holds.
//
// Threads: one owner thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "base/wav.h"

namespace parlavine::recording {

// 1.5 -> 32767, -1.0 -> -32767, 0.5 -> 16383, NaN -> 0 (the WAV module's rule).
using wav::float_to_pcm16;

// Cuts a finished track down to `samples` (nothing when it holds no more) and writes its lengths.
Result<void> cut_track(const std::filesystem::path& path, uint64_t samples);
// The samples a finished track holds, by its size; none when it can't be read.
std::optional<uint64_t> track_samples(const std::filesystem::path& path);

class TrackFile {
 public:
  // Creates (replacing) the file and writes a header with zero lengths. Errors carry the system's text.
  static Result<std::unique_ptr<TrackFile>> create(const std::filesystem::path& path);
  ~TrackFile();
  TrackFile(const TrackFile&) = delete;
  TrackFile& operator=(const TrackFile&) = delete;

  Result<void> append(const int16_t* samples, size_t count);
  Result<void> append_silence(uint64_t count);
  // Flushes the buffer and writes the lengths of what was written so far.
  Result<void> sync_header();
  // sync_header() and close. Further calls do nothing.
  Result<void> finalise();
  // Samples in the track: written to the file or buffered; after a failed write, those in the file.
  uint64_t samples() const { return samples_; }
  // The errno of the last failed write (ENOSPC: the disk is full); 0 when none failed.
  int error_number() const { return error_number_; }

 private:
  explicit TrackFile(int fd) : fd_(fd) {}
  Result<void> flush();

  int fd_;
  std::vector<uint8_t> buffer_;
  uint64_t samples_ = 0;
  uint64_t written_bytes_ = 0;  // sample bytes that reached the file, after the header
  int error_number_ = 0;
};

}  // namespace parlavine::recording
