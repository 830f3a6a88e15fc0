#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/wav.h"
#include "recording/library.h"

namespace parlavine::recording {
namespace fs = std::filesystem;

namespace {

struct WavFormat {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint64_t data_offset = 0;
  uint64_t data_bytes = 0;
};

// Only 16-bit integer PCM is a readable recording; the data is what the file holds of the data chunk.
std::optional<WavFormat> read_header(std::FILE* in, uint64_t file_size) {
  WavFormat f;
  auto check_fmt = [&f](const uint8_t* fmt, uint32_t size) {
    if (size < 16) return false;
    uint16_t tag = wav::le16(fmt);
    f.channels = wav::le16(fmt + 2);
    f.rate = wav::le32(fmt + 4);
    uint16_t bits = wav::le16(fmt + 14);
    return (tag == 1 || tag == 0xFFFE) && bits == 16 && f.channels != 0 && f.rate != 0;
  };
  wav::Walk walk = wav::walk_to_data(in, UINT32_MAX, check_fmt);
  if (walk.error != wav::WalkError::kNone) return std::nullopt;
  f.data_offset = walk.data_offset;
  f.data_bytes = std::min<uint64_t>(walk.data_bytes, file_size > walk.data_offset ? file_size - walk.data_offset : 0);
  return f;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

Result<std::string> cut_audio_clip(const fs::path& folder, double start_secs, double end_secs) {
  fs::path file = folder / "recording.wav";
  std::error_code ec;
  uint64_t file_size = fs::file_size(file, ec);
  if (ec) return make_error(kNoAudioFile);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return make_error(kNoAudioFile);
  auto fmt = read_header(in.get(), file_size);
  if (!fmt) return make_error(kNoAudioFile);

  double start = start_secs < 0 || std::isnan(start_secs) ? 0.0 : start_secs;
  double end = std::isnan(end_secs) ? start + 1 : std::clamp(end_secs, start + 1, start + 15);
  uint64_t frames = fmt->data_bytes / (2ull * fmt->channels);
  double sf = std::floor(start * fmt->rate);
  uint64_t start_frame = sf >= 4294967295.0 ? 4294967295ull : static_cast<uint64_t>(sf);
  if (start_frame >= frames) return make_error(kPastTheEnd);
  uint64_t count = static_cast<uint64_t>(std::floor((end - start) * fmt->rate));
  count = std::min(count, frames - start_frame);

  auto at = static_cast<off_t>(fmt->data_offset + start_frame * 2ull * fmt->channels);
  if (fseeko(in.get(), at, SEEK_SET) != 0) return make_error("Invalid argument (os error 22)");
  std::string samples(static_cast<size_t>(count * 2ull * fmt->channels), '\0');
  if (std::fread(samples.data(), 1, samples.size(), in.get()) != samples.size())
    return make_error("Failed to read enough bytes.");
  auto header = wav::pcm16_header(fmt->channels, fmt->rate, static_cast<uint32_t>(samples.size()));
  return "data:audio/wav;base64," + base64(std::string(header.begin(), header.end()) + samples);
}

}  // namespace parlavine::recording
