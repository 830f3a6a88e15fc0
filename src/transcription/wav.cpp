#include "transcription/wav.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/os_error.h"

namespace parlavine::transcription {
namespace {

constexpr size_t kBufferBytes = 8192;
constexpr uint16_t kFormatPcm = 1, kFormatFloat = 3, kFormatExtensible = 0xFFFE;

Error ill_formed(const std::string& why) { return make_error("Ill-formed WAVE file: " + why); }
Error unsupported() { return make_error("The wave format of the file is not supported."); }

using wav::le16;
using wav::le32;

Error read_failure(std::FILE* f) {
  if (std::ferror(f)) return make_error(os_error_text(errno));
  return make_error("Failed to read enough bytes.");
}

// The reader's texts for a walk that stopped before the data chunk (on_fmt's refusals excepted).
Error walk_failure(std::FILE* f, wav::WalkError e) {
  // A failed read is the system's text wherever it happened.
  if (std::ferror(f)) return make_error(os_error_text(errno));
  switch (e) {
    case wav::WalkError::kNoRiff: return ill_formed("no RIFF tag found");
    case wav::WalkError::kNoWave: return ill_formed("no WAVE tag found");
    case wav::WalkError::kNoFmt: return ill_formed("no fmt chunk found");
    case wav::WalkError::kNoData: return ill_formed("no data chunk found");
    case wav::WalkError::kFmtTooLarge: return ill_formed("invalid fmt chunk size");
    case wav::WalkError::kDataBeforeFmt: return ill_formed("found data chunk before fmt chunk");
    default: return read_failure(f);  // kShortRead
  }
}

Result<WavFormat> parse_fmt(const unsigned char* p, uint32_t size) {
  if (size < 16) return ill_formed("invalid fmt chunk size");
  WavFormat fmt;
  uint16_t tag = le16(p);
  fmt.channels = le16(p + 2);
  fmt.sample_rate = le32(p + 4);
  uint16_t block_align = le16(p + 12);
  fmt.bits_per_sample = le16(p + 14);
  if (tag == kFormatExtensible) {
    if (size < 40) return ill_formed("unexpected fmt chunk size");
    uint16_t valid_bits = le16(p + 18);
    // The sub-format GUID starts with the plain format tag.
    tag = le16(p + 24);
    if (valid_bits != 0 && valid_bits <= fmt.bits_per_sample) {
      fmt.container_bytes = uint16_t((fmt.bits_per_sample + 7) / 8);
      fmt.bits_per_sample = valid_bits;
    }
  }
  if (fmt.channels == 0) return ill_formed("number of channels is zero");
  if (fmt.sample_rate == 0) return ill_formed("sample rate is zero");
  if (fmt.container_bytes == 0) fmt.container_bytes = uint16_t((fmt.bits_per_sample + 7) / 8);
  if (block_align != uint32_t(fmt.container_bytes) * fmt.channels)
    return ill_formed("invalid block_align");
  // An extensible header's container may be wider than its valid bits: at most 4 bytes are read per sample.
  if (tag == kFormatPcm) {
    if (fmt.bits_per_sample == 0 || fmt.bits_per_sample > 32 || fmt.container_bytes > 4) return unsupported();
  } else if (tag == kFormatFloat) {
    if (fmt.bits_per_sample != 32 || fmt.container_bytes != 4) return unsupported();
    fmt.is_float = true;
  } else {
    return unsupported();
  }
  return fmt;
}

}  // namespace

void FileCloser::operator()(std::FILE* f) const {
  if (f) std::fclose(f);
}

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  WavReader r;
  r.file_.reset(std::fopen(path.c_str(), "rb"));
  if (!r.file_) return make_error(os_error_text(errno));
  std::FILE* f = r.file_.get();
  std::setvbuf(f, nullptr, _IOFBF, kBufferBytes);
  Result<WavFormat> fmt = WavFormat{};
  auto parse = [&fmt](const uint8_t* body, uint32_t size) {
    fmt = parse_fmt(body, size);
    return fmt.ok();
  };
  wav::Walk walk = wav::walk_to_data(f, 4096, parse);
  if (walk.error == wav::WalkError::kFmtRefused) return fmt.take_error();
  if (walk.error != wav::WalkError::kNone) return walk_failure(f, walk.error);
  r.format_ = *fmt;
  // A header may claim more than the file holds (a lying or stale header): the reader reads what
  // the header says and fails at the real end, but sizes nothing from the claim beyond the file.
  r.samples_left_total_ = walk.data_bytes / fmt->container_bytes;
  struct stat st;
  long at = std::ftell(f);
  if (::fstat(::fileno(f), &st) == 0 && at >= 0) {
    uint64_t in_file = uint64_t(st.st_size) > uint64_t(at) ? uint64_t(st.st_size) - uint64_t(at) : 0;
    r.samples_in_file_ = std::min<uint64_t>(r.samples_left_total_, in_file / fmt->container_bytes);
  } else {
    r.samples_in_file_ = r.samples_left_total_;
  }
  r.samples_left_ = r.samples_left_total_;
  r.buffer_ = std::make_unique<unsigned char[]>(kBufferBytes);
  return r;
}

Result<void> WavReader::refill() {
  size_t bytes = format_.container_bytes;
  uint64_t want = samples_left_ * bytes;
  size_t cap = (kBufferBytes / bytes) * bytes;
  size_t n = want < cap ? size_t(want) : cap;
  size_t got = std::fread(buffer_.get(), 1, n, file_.get());
  if (got < bytes) return read_failure(file_.get());
  buffer_len_ = got - got % bytes;
  buffer_pos_ = 0;
  if (got % bytes) {
    // Keep the partial sample for the next refill by seeking back.
    if (std::fseek(file_.get(), -long(got % bytes), SEEK_CUR) != 0) return make_error(os_error_text(errno));
  }
  return {};
}

Result<std::optional<float>> WavReader::next() {
  if (samples_left_ == 0) return std::optional<float>();
  if (buffer_pos_ >= buffer_len_) PV_TRY_VOID(refill());
  const unsigned char* p = buffer_.get() + buffer_pos_;
  buffer_pos_ += format_.container_bytes;
  --samples_left_;
  float v;
  if (format_.is_float) {
    uint32_t bits = le32(p);
    std::memcpy(&v, &bits, 4);
  } else if (format_.container_bytes == 1) {
    v = float(int(p[0]) - 128) * (1.0f / 128.0f);
  } else {
    // Little-endian signed integer of container_bytes, significant bits left-aligned.
    uint32_t raw = 0;
    for (int i = 0; i < format_.container_bytes; ++i) raw |= uint32_t(p[i]) << (8 * i);
    int shift = 32 - 8 * format_.container_bytes;
    int32_t full = int32_t(raw << shift) >> shift;
    int drop = 8 * format_.container_bytes - format_.bits_per_sample;
    int32_t value = full >> drop;
    v = float(value) * float(1.0 / double(uint64_t(1) << (format_.bits_per_sample - 1)));
  }
  return std::optional<float>(v);
}

Result<void> WavReader::skip(uint64_t samples) {
  samples = std::min(samples, samples_left_);
  const uint64_t bytes = format_.container_bytes, buffered = (buffer_len_ - buffer_pos_) / bytes;
  if (samples <= buffered) {
    buffer_pos_ += size_t(samples * bytes);
  } else {
    // The file stands after the buffer's bytes.
    if (std::fseek(file_.get(), long((samples - buffered) * bytes), SEEK_CUR) != 0) return make_error(os_error_text(errno));
    buffer_pos_ = buffer_len_ = 0;
  }
  samples_left_ -= samples;
  return {};
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path) {
  WavWriter w;
  w.path_ = path;
  w.file_.reset(std::fopen(path.c_str(), "wb"));
  if (!w.file_) return make_error(os_error_text(errno));
  w.buffer_ = std::make_unique<unsigned char[]>(kBufferBytes);
  unsigned char h[44] = {};
  if (std::fwrite(h, 1, 44, w.file_.get()) != 44) return make_error(os_error_text(errno));
  return w;
}

Result<void> WavWriter::flush() {
  if (buffer_len_ == 0) return {};
  if (std::fwrite(buffer_.get(), 1, buffer_len_, file_.get()) != buffer_len_) return make_error(os_error_text(errno));
  buffer_len_ = 0;
  return {};
}

Result<void> WavWriter::write(float sample) {
  if (buffer_len_ + 2 > kBufferBytes) PV_TRY_VOID(flush());
  auto v = uint16_t(float_to_pcm16(sample));
  buffer_[buffer_len_] = uint8_t(v);
  buffer_[buffer_len_ + 1] = uint8_t(v >> 8);
  buffer_len_ += 2;
  ++samples_;
  return {};
}

Result<void> WavWriter::finalize() {
  PV_TRY_VOID(flush());
  uint64_t data = samples_ * 2;
  if (data > 0xFFFFFFFFull - 36) return make_error("The WAV file is too large.");
  auto h = wav::pcm16_header(1, 16000, uint32_t(data));
  std::FILE* f = file_.get();
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), f) != h.size())
    return make_error(os_error_text(errno));
  if (std::fclose(file_.release()) != 0) return make_error(os_error_text(errno));
  return {};
}

}  // namespace parlavine::transcription
