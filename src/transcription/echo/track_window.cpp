#include "transcription/echo/track_window.h"

#include <algorithm>

namespace parlavine::transcription {

Result<TrackWindow> TrackWindow::open(const std::filesystem::path& path, int64_t keep) {
  PV_TRY(TrackReader16k reader, TrackReader16k::open(path));
  return TrackWindow(path, std::move(reader), keep);
}

Result<const float*> TrackWindow::get(int64_t from, int64_t to) {
  if (from < from_) {  // behind what is held: from the start again
    PV_TRY(TrackReader16k reader, TrackReader16k::open(path_));
    reader_ = std::move(reader);
    buf_.clear();
    from_ = kNothing;
    next_ = 0;
    ended_ = false;
  }
  const int64_t keep_from = std::max(from_, from - keep_);
  if (keep_from >= from_ + int64_t(buf_.size())) {
    buf_.clear();
  } else if (keep_from > from_) {
    buf_.erase(buf_.begin(), buf_.begin() + (keep_from - from_));
    from_ = keep_from;
  }
  if (buf_.empty()) {
    from_ = from;
    if (from > next_) {
      const uint64_t want = uint64_t(from - std::max<int64_t>(next_, 0));
      PV_TRY(uint64_t passed, reader_.skip(want));
      if (passed < want) ended_ = true;
      next_ = from;
    }
  }
  while (from_ + int64_t(buf_.size()) < to) {
    const int64_t at = from_ + int64_t(buf_.size());
    const size_t want = size_t((at < 0 ? std::min<int64_t>(to, 0) : to) - at), old = buf_.size();
    buf_.resize(old + want, 0.0f);
    if (at >= 0 && !ended_) {
      PV_TRY(size_t got, reader_.read(std::span<float>(buf_.data() + old, want)));
      if (got < want) ended_ = true;
    }
    if (at >= 0) next_ = at + int64_t(want);
  }
  return buf_.data() + (from - from_);
}

}  // namespace parlavine::transcription
