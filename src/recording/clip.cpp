#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "core/os_error.h"
#include "recording/library.h"

namespace parlavine::recording {
namespace fs = std::filesystem;

namespace {

struct WavFormat {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint64_t data_offset = 0;
  uint64_t data_bytes = 0;
};

uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v);
  s += static_cast<char>(v >> 8);
}

// Reads the RIFF chunks up to "data"; only 16-bit integer PCM is a readable recording.
std::optional<WavFormat> read_header(std::ifstream& in, uint64_t file_size) {
  uint8_t riff[12];
  if (!in.read(reinterpret_cast<char*>(riff), 12)) return std::nullopt;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return std::nullopt;
  WavFormat f;
  bool have_fmt = false;
  uint64_t pos = 12;
  for (;;) {
    uint8_t ch[8];
    if (!in.read(reinterpret_cast<char*>(ch), 8)) return std::nullopt;
    pos += 8;
    uint32_t size = u32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (size < 16) return std::nullopt;
      uint8_t fmt[16];
      if (!in.read(reinterpret_cast<char*>(fmt), 16)) return std::nullopt;
      uint16_t tag = u16(fmt);
      f.channels = u16(fmt + 2);
      f.rate = u32(fmt + 4);
      f.bits = u16(fmt + 14);
      if ((tag != 1 && tag != 0xFFFE) || f.bits != 16 || f.channels == 0 || f.rate == 0) return std::nullopt;
      have_fmt = true;
      in.seekg(static_cast<std::streamoff>(size - 16 + (size & 1)), std::ios::cur);
      pos += size + (size & 1);
    } else if (std::memcmp(ch, "data", 4) == 0) {
      if (!have_fmt) return std::nullopt;
      f.data_offset = pos;
      f.data_bytes = std::min<uint64_t>(size, file_size > pos ? file_size - pos : 0);
      return f;
    } else {
      in.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
      pos += size + (size & 1);
    }
    if (!in) return std::nullopt;
  }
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
  std::ifstream in(file, std::ios::binary);
  if (!in) return make_error(kNoAudioFile);
  auto fmt = read_header(in, file_size);
  if (!fmt) return make_error(kNoAudioFile);

  double start = start_secs < 0 || std::isnan(start_secs) ? 0.0 : start_secs;
  double end = std::isnan(end_secs) ? start + 1 : std::clamp(end_secs, start + 1, start + 15);
  uint64_t frames = fmt->data_bytes / (2ull * fmt->channels);
  double sf = std::floor(start * fmt->rate);
  uint64_t start_frame = sf >= 4294967295.0 ? 4294967295ull : static_cast<uint64_t>(sf);
  if (start_frame >= frames) return make_error(kPastTheEnd);
  uint64_t count = static_cast<uint64_t>(std::floor((end - start) * fmt->rate));
  count = std::min(count, frames - start_frame);

  in.clear();
  in.seekg(static_cast<std::streamoff>(fmt->data_offset + start_frame * 2ull * fmt->channels));
  if (!in) return make_error("Invalid argument (os error 22)");
  std::string samples(static_cast<size_t>(count * 2ull * fmt->channels), '\0');
  if (!in.read(samples.data(), static_cast<std::streamsize>(samples.size())))
    return make_error("Failed to read enough bytes.");

  std::string wav = "RIFF";
  put32(wav, static_cast<uint32_t>(36 + samples.size()));
  wav += "WAVEfmt ";
  put32(wav, 16);
  put16(wav, 1);
  put16(wav, fmt->channels);
  put32(wav, fmt->rate);
  put32(wav, fmt->rate * 2u * fmt->channels);
  put16(wav, static_cast<uint16_t>(2 * fmt->channels));
  put16(wav, 16);
  wav += "data";
  put32(wav, static_cast<uint32_t>(samples.size()));
  wav += samples;
  return "data:audio/wav;base64," + base64(wav);
}

}  // namespace parlavine::recording
