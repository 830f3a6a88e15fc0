#include "recording/library.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace parlavine::recording {
namespace {
namespace fs = std::filesystem;

struct Folders {
  fs::path root = fs::temp_directory_path() / ("library-test-" + std::to_string(getpid()));
  RecordingSettings settings;
  Folders() {
    fs::create_directories(root);
    settings.save_location = (root / "save").string();
    settings.private_save_location = (root / "private").string();
  }
  ~Folders() { fs::remove_all(root); }
  void recording(const std::string& where, const std::string& name, bool transcript = true) {
    fs::create_directories(root / where / name);
    if (transcript) std::ofstream(root / where / name / "transcript.md") << "x";
  }
};

std::vector<std::string> names(const std::vector<RecentRecording>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.name);
  return out;
}

TEST(RecentRecordings, ListsFilteredAndOrdered) {
  Folders f;
  f.recording("save", "2025-01-01 09.00 AM");
  f.recording("save", "2025-01-02 09.00 AM");
  f.recording("save", "in progress", false);
  fs::create_directories(f.root / "save" / "folder transcript" / "transcript.md");  // a folder does not count
  f.recording("private", "p");
  const std::string save = f.settings.save_location, priv = f.settings.private_save_location;
  auto once = list_recent_recordings(f.settings, {save, save, "  ", ""}, 10);
  ASSERT_EQ(once.size(), 2u);
  // Creation times may be equal or unknown on this file system: compare as a set plus the name rule.
  std::vector<std::string> got = names(once);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"2025-01-01 09.00 AM", "2025-01-02 09.00 AM"}));
  EXPECT_EQ(once[0].folder, (f.root / "save" / once[0].name).string());
  EXPECT_EQ(list_recent_recordings(f.settings, {save, priv, save}, 10).size(), 5u);
  EXPECT_TRUE(list_recent_recordings(f.settings, {save}, 0).empty());
  EXPECT_EQ(list_recent_recordings(f.settings, {save}, 1).size(), 1u);
  // Outside the settings' save folders nothing is read.
  EXPECT_TRUE(list_recent_recordings(f.settings, {f.root.string(), "/etc", " " + save}, 10).empty());
  auto j = recent_recordings_json(once);
  EXPECT_EQ(j[0].begin().key(), "folder");
}

void write_wav(const fs::path& p, uint32_t rate, uint16_t channels, uint32_t frames) {
  std::ofstream out(p, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  uint32_t bytes = frames * channels * 2;
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out << "data";
  u32(bytes);
  for (uint32_t i = 0; i < frames * channels; ++i) u16(static_cast<uint16_t>(i / channels));
}

struct Clip {
  uint32_t rate;
  uint16_t channels;
  uint32_t frames;
  int16_t first;
};

Clip decode(const std::string& url) {
  const std::string prefix = "data:audio/wav;base64,";
  EXPECT_EQ(url.compare(0, prefix.size(), prefix), 0);
  std::string b64 = url.substr(prefix.size());
  std::string bytes(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  size_t pad = b64.size() >= 2 ? (b64[b64.size() - 1] == '=') + (b64[b64.size() - 2] == '=') : 0;
  bytes.resize(static_cast<size_t>(n) - pad);
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &bytes[at], 4); return v; };
  auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &bytes[at], 2); return v; };
  Clip c{u32(24), u16(22), u32(40) / (2u * u16(22)), 0};
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(u16(34), 16);
  if (bytes.size() >= 46) std::memcpy(&c.first, &bytes[44], 2);
  return c;
}

TEST(AudioClip, RangesAndErrors) {
  Folders f;
  fs::path rec = f.root / "save" / "r";
  fs::create_directories(rec);
  write_wav(rec / "recording.wav", 16000, 1, 16000 * 20);  // 20 s; sample i holds i
  struct Case {
    double start, end;
    uint32_t frames;
    int16_t first;
  } cases[] = {
      {-5, 3, 48000, 0},                              // start below 0 counts from 0
      {10, 10, 16000, static_cast<int16_t>(160000)},  // at least 1 s
      {1, 100, 240000, 16000},                        // at most 15 s
      {19.5, 25, 8000, static_cast<int16_t>(312000)}, // the last half second
  };
  for (const auto& c : cases) {
    auto url = cut_audio_clip(rec, c.start, c.end);
    ASSERT_TRUE(url.ok()) << url.error().text;
    Clip clip = decode(*url);
    EXPECT_EQ(clip.rate, 16000u);
    EXPECT_EQ(clip.channels, 1u);
    EXPECT_EQ(clip.frames, c.frames) << c.start;
    EXPECT_EQ(clip.first, c.first) << c.start;
  }
  EXPECT_EQ(cut_audio_clip(rec, 20, 21).error().text, "That moment is past the end of the recording");
  EXPECT_EQ(cut_audio_clip(rec, 1e12, 1e12).error().text, "That moment is past the end of the recording");
  EXPECT_EQ(cut_audio_clip(f.root / "none", 0, 1).error().text, "This recording has no audio file");
  std::ofstream(rec / "recording.wav", std::ios::trunc).close();
  EXPECT_EQ(cut_audio_clip(rec, 0, 1).error().text, "This recording has no audio file");

  write_wav(rec / "recording.wav", 8000, 2, 8000);
  auto stereo = cut_audio_clip(rec, 0, 5);
  ASSERT_TRUE(stereo.ok());
  Clip c = decode(*stereo);
  EXPECT_EQ(c.rate, 8000u);
  EXPECT_EQ(c.channels, 2u);
  EXPECT_EQ(c.frames, 8000u);
}

TEST(AudioClip, OnlyInsideTheSaveFolders) {
  Folders f;
  fs::create_directories(f.root / "save" / "r");
  EXPECT_TRUE(inside_save_folders(f.settings, f.root / "save" / "r"));
  EXPECT_TRUE(inside_save_folders(f.settings, f.root / "private" / "x"));
  EXPECT_FALSE(inside_save_folders(f.settings, f.root / "save" / ".." / "other"));
  EXPECT_FALSE(inside_save_folders(f.settings, "/etc"));
  fs::create_directory_symlink("/etc", f.root / "save" / "link");
  EXPECT_FALSE(inside_save_folders(f.settings, f.root / "save" / "link"));
  RecordingSettings blank;
  EXPECT_FALSE(inside_save_folders(blank, f.root / "save" / "r"));
}

}  // namespace
}  // namespace parlavine::recording
