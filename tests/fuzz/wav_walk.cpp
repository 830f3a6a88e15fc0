// WAV files from outside: the chunk walk, the transcription's reader and the clip cut. A read stops at the
// end of the file and never yields more samples than the bytes after the header hold (a header may claim
// more: the tracks of a killed recording do); what the writer writes reads back as the same 16-bit values.
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/wav.h"
#include "recording/library.h"
#include "transcription/wav.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;
namespace fs = std::filesystem;

namespace {

void walk(const fs::path& file, uint64_t size, uint32_t max_fmt_bytes) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  check(f != nullptr, "the scratch file opens");
  wav::Walk w = wav::walk_to_data(f, max_fmt_bytes, [](const uint8_t*, uint32_t) { return true; });
  if (w.error == wav::WalkError::kNone) {
    check(w.data_offset <= size, "the data starts inside the file");
    check(static_cast<uint64_t>(std::ftell(f)) == w.data_offset, "the walk stands at the first data byte");
  }
  std::fclose(f);
}

// Reads every sample; checks the count against what the file holds.
std::vector<float> read_all(const fs::path& file, uint64_t size, bool* opened) {
  std::vector<float> samples;
  auto reader = transcription::WavReader::open(file);
  *opened = reader.ok();
  if (!reader) return samples;
  const auto& format = reader->format();
  check(format.channels > 0 && format.sample_rate > 0 && format.container_bytes > 0, "an opened format is usable");
  check(reader->frames_in_file() <= reader->frames(), "the file holds at most what the header claims");
  const uint64_t most = size / format.container_bytes;
  while (true) {
    auto next = reader->next();
    if (!next.ok() || !next->has_value()) break;
    samples.push_back(**next);
    check(samples.size() <= most, "no more samples than the bytes hold");
    if (!format.is_float) check(std::fabs(samples.back()) <= 1.0f, "an integer sample lies in [-1, 1]");
  }
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = fuzz::scratch_dir();
  const fs::path file = dir / "recording.wav";
  fuzz::write_file(file, fuzz::as_text(data, size));

  walk(file, size, 4096);
  walk(file, size, UINT32_MAX);

  bool opened = false;
  std::vector<float> samples = read_all(file, size, &opened);
  if (samples.size() > (1u << 16)) samples.resize(1u << 16);

  // Written and read again: the same 16-bit values.
  const fs::path copy = dir / "copy.wav";
  auto writer = transcription::WavWriter::create(copy);
  check(writer.ok(), "the writer starts");
  for (float s : samples) check(writer->write(s).ok(), "the writer writes");
  check(writer->finalize().ok(), "the writer finishes");
  bool again_opened = false;
  std::vector<float> again = read_all(copy, fs::file_size(copy), &again_opened);
  check(again_opened, "a written file opens");
  check(again.size() == samples.size(), "a written file reads back every sample");
  for (size_t i = 0; i < samples.size(); ++i)
    check(again[i] == float(transcription::float_to_pcm16(samples[i])) / 32768.0f, "a written sample reads back");

  // The clip cut of the saved recording's player.
  for (auto [start, end] : {std::pair{0.0, 15.0}, std::pair{0.5, 1.0}, std::pair{1e12, 1e13}}) {
    auto clip = recording::cut_audio_clip(dir, start, end);
    if (clip) check(clip->starts_with("data:audio/wav;base64,"), "a clip is a WAV data address");
  }
  return 0;
}
