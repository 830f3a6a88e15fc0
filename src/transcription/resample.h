// Track loading: any WAV file as mono 32-bit floats at 16 kHz (channels averaged, 63-tap windowed-sinc
// low-pass at 7.2 kHz, then linear interpolation). The file is streamed: besides the output only the
// filter's history is held. Not thread-safe per reader; separate readers on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "transcription/wav.h"

namespace parlavine::transcription {

class TrackReader16k {
 public:
  // Opens the file; the WAV reader's text on failure. A track whose header claims more than the file
  // holds is read as far as the file goes (claimed_frames() says how much was claimed).
  static Result<TrackReader16k> open(const std::filesystem::path& path);
  uint64_t claimed_frames() const { return claimed_frames_; }
  uint64_t frames_in_file() const { return reader_.frames(); }
  // Fills `out` from the front; answers how many samples were written (fewer only at the end).
  Result<size_t> read(std::span<float> out);
  // Passes over the next `n` samples without computing them, so that the next read() gives the samples
  // that reading from the start gives there; answers how many were passed (fewer only at the end).
  Result<uint64_t> skip(uint64_t n);
  // About how many samples the whole track gives (for reserving).
  uint64_t expected_samples() const;

 private:
  WavReader reader_;
  double step_ = 1.0;
  std::array<float, 63> taps_{};
  std::array<float, 128> history_{};  // the last 64 values, each stored twice
  int pos_ = 0;
  uint64_t frame_ = 0;  // frames read so far
  double p_ = 0.0;      // next output position, in input frames
  float y_ = 0, y_prev_ = 0;
  uint64_t y_frame_ = 0;     // the frame (counted from 1) that y_ was filtered for, 0 before any
  bool have_frame_ = false;  // the last frame read has positions p_ <= frame to give
  bool filtered_ = false;    // y_/y_prev_ belong to the last frame read
  bool done_ = false;
  uint64_t claimed_frames_ = 0;

  explicit TrackReader16k(WavReader reader) : reader_(std::move(reader)) {}
  float filtered(int back) const;
  // Reads the next frame into the history; `got` false at the end of the data.
  Result<void> next_frame(bool& got);
};

// The whole track at 16 kHz, or the WAV reader's error text. A track cut short is read as far as it goes,
// with a "[transcription] " line saying so.
Result<std::vector<float>> load_track_16k(const std::filesystem::path& path);

}  // namespace parlavine::transcription
