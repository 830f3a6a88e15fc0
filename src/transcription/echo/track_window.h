// A track read as load_track_16k reads it, streamed through a window that slides forward: the samples
// [from, to) on demand, zeros before the track's start and past its end. Besides the window only `keep`
// samples behind it are held, so that a window may step back that far; a window further back reads the
// track again from its start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "transcription/resample.h"

namespace parlavine::transcription {

class TrackWindow {
 public:
  // The reader's error text when the track cannot be opened.
  static Result<TrackWindow> open(const std::filesystem::path& path, int64_t keep = 0);

  // The samples [from, to), valid until the next call.
  Result<const float*> get(int64_t from, int64_t to);

 private:
  static constexpr int64_t kNothing = INT64_MIN / 4;  // before any sample that can be asked for
  TrackWindow(std::filesystem::path path, TrackReader16k reader, int64_t keep)
      : path_(std::move(path)), reader_(std::move(reader)), keep_(keep) {}

  std::filesystem::path path_;
  TrackReader16k reader_;
  int64_t keep_ = 0;
  std::vector<float> buf_;
  int64_t from_ = kNothing;  // track sample at buf_[0]
  int64_t next_ = 0;  // the track sample the reader gives next
  bool ended_ = false;
};

}  // namespace parlavine::transcription
