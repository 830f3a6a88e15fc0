#include "recording/track_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include "base/os_error.h"

namespace parlavine::recording {
namespace {

constexpr size_t kBufferBytes = 8192;
constexpr uint32_t kRate = 16000;
constexpr uint64_t kHeaderBytes = 44;

// `*done` (when given) counts the bytes that reached the file, also when the write fails part-way;
// `*failed` gets the failure's errno.
Result<void> write_all(int fd, const uint8_t* data, size_t size, off_t* at, int* failed, uint64_t* done = nullptr) {
  while (size > 0) {
    ssize_t n = at ? pwrite(fd, data, size, *at) : write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *failed = errno;
      return os_error(*failed, "writing a track");
    }
    data += n;
    size -= static_cast<size_t>(n);
    if (at) *at += n;
    if (done) *done += static_cast<uint64_t>(n);
  }
  return {};
}

// Writes the two lengths of the header for `bytes` of samples (capped at what the header can say).
Result<void> write_lengths(int fd, uint64_t bytes, int* failed) {
  auto header = wav::pcm16_header(1, kRate, static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFull - 36)));
  off_t at = 4;
  PV_TRY_VOID(write_all(fd, &header[4], 4, &at, failed));
  at = 40;
  return write_all(fd, &header[40], 4, &at, failed);
}

}  // namespace

Result<std::unique_ptr<TrackFile>> TrackFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno, "creating " + path.string());
  std::unique_ptr<TrackFile> f(new TrackFile(fd));
  f->buffer_.reserve(kBufferBytes);
  auto header = wav::pcm16_header(1, kRate, 0);
  std::memset(&header[4], 0, 4);  // both lengths stay 0 until the first sync
  PV_TRY_VOID(write_all(fd, header.data(), header.size(), nullptr, &f->error_number_));
  return f;
}

TrackFile::~TrackFile() { (void)finalise(); }

Result<void> cut_track(const std::filesystem::path& path, uint64_t samples) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno, "opening " + path.string());
  struct stat st;
  Result<void> r;
  uint64_t bytes = samples * 2;
  if (::fstat(fd, &st) != 0) r = os_error(errno, "reading the size of " + path.string());
  else if (static_cast<uint64_t>(st.st_size) > kHeaderBytes + bytes) {
    int failed = 0;
    if (::ftruncate(fd, static_cast<off_t>(kHeaderBytes + bytes)) != 0) r = os_error(errno, "cutting " + path.string());
    else r = write_lengths(fd, bytes, &failed);
  }
  ::close(fd);
  return r;
}

std::optional<uint64_t> track_samples(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto size = static_cast<uint64_t>(st.st_size);
  return size > kHeaderBytes ? (size - kHeaderBytes) / 2 : 0;
}

Result<void> TrackFile::flush() {
  if (buffer_.empty()) return {};
  auto r = write_all(fd_, buffer_.data(), buffer_.size(), nullptr, &error_number_, &written_bytes_);
  buffer_.clear();
  if (!r.ok()) {
    // What was buffered is lost: the track holds the whole samples that reached the file, and a half
    // sample is cut off so that later writes stay aligned.
    samples_ = written_bytes_ / 2;
    written_bytes_ = samples_ * 2;
    auto end = static_cast<off_t>(kHeaderBytes + written_bytes_);
    if (::ftruncate(fd_, end) == 0) ::lseek(fd_, end, SEEK_SET);
  }
  return r;
}

Result<void> TrackFile::append(const int16_t* samples, size_t count) {
  if (fd_ < 0) return make_error("Bad file descriptor (os error 9)");
  for (size_t i = 0; i < count; ++i) {
    auto v = static_cast<uint16_t>(samples[i]);
    buffer_.push_back(static_cast<uint8_t>(v));
    buffer_.push_back(static_cast<uint8_t>(v >> 8));
    ++samples_;
    if (buffer_.size() >= kBufferBytes) PV_TRY_VOID(flush());
  }
  return {};
}

Result<void> TrackFile::append_silence(uint64_t count) {
  static const int16_t zeros[1024] = {};
  while (count > 0) {
    size_t n = count > 1024 ? 1024 : static_cast<size_t>(count);
    PV_TRY_VOID(append(zeros, n));
    count -= n;
  }
  return {};
}

Result<void> TrackFile::sync_header() {
  if (fd_ < 0) return {};
  // The lengths are written even when the flush failed: they then count what the file really holds.
  auto flushed = flush();
  PV_TRY_VOID(write_lengths(fd_, samples_ * 2, &error_number_));
  return flushed;
}

Result<void> TrackFile::finalise() {
  if (fd_ < 0) return {};
  auto r = sync_header();
  ::close(fd_);
  fd_ = -1;
  return r;
}

}  // namespace parlavine::recording
