#include "transcription/wav.h"

#include <gtest/gtest.h>

#include <fstream>

#include "transcription/testing/wav_fixture.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;

fs::path temp_file(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("pv-wav-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A WAV file of the fuzz seeds (tests/fuzz/corpus/wav_walk/).
std::string read_corpus(const std::string& name) {
  std::ifstream in(fs::path(PARLAVINE_SOURCE_DIR) / "tests/fuzz/corpus/wav_walk" / name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(WavWriter, ClampsAndTruncatesLikeTheEngineInput) {
  EXPECT_EQ(float_to_pcm16(1.5f), 32767);
  EXPECT_EQ(float_to_pcm16(-1.5f), -32767);
  EXPECT_EQ(float_to_pcm16(0.99999f), 32766);
  EXPECT_EQ(float_to_pcm16(std::nanf("")), 0);
}

TEST(WavWriter, WritesHeaderAndReadsBack) {
  fs::path p = temp_file("w.wav");
  auto w = WavWriter::create(p);
  ASSERT_TRUE(w.ok());
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(w->write(i % 2 ? 0.5f : -0.5f).ok());
  ASSERT_TRUE(w->finalize().ok());
  EXPECT_EQ(fs::file_size(p), 44u + 20000u);
  auto r = WavReader::open(p);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->format().sample_rate, 16000u);
  EXPECT_EQ(r->frames(), 10000u);
  auto s = r->next();
  ASSERT_TRUE(s.ok());
  EXPECT_NEAR(**s, -16383.0f / 32768.0f, 1e-6);
}

TEST(WavWriter, EmptyFileIsValid) {
  fs::path p = temp_file("empty.wav");
  auto w = WavWriter::create(p);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->finalize().ok());
  auto r = WavReader::open(p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->frames(), 0u);
}

TEST(WavReader, ReadsEveryWidth) {
  struct Case {
    uint16_t bits;
    bool is_float;
  } cases[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}};
  for (auto c : cases) {
    fs::path p = temp_file("w" + std::to_string(c.bits) + (c.is_float ? "f" : "") + ".wav");
    testing::write_wav(p, {0.5f, -0.25f}, 44100, 1, c.bits, c.is_float);
    auto r = WavReader::open(p);
    ASSERT_TRUE(r.ok()) << r.error().text;
    auto a = r->next(), b = r->next(), end = r->next();
    ASSERT_TRUE(a.ok() && b.ok() && end.ok());
    EXPECT_NEAR(**a, 0.5f, 0.01f) << c.bits;
    EXPECT_NEAR(**b, -0.25f, 0.01f) << c.bits;
    EXPECT_FALSE(end->has_value());
  }
}

TEST(WavReader, RefusesBadHeaders) {
  fs::path ok = temp_file("ok.wav");
  testing::write_wav(ok, {0.1f}, 16000);
  std::ifstream in(ok, std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), {});
  auto with = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"hello", "Ill-formed WAVE file: no RIFF tag found"},
      {with(8, "WAVX"), "Ill-formed WAVE file: no WAVE tag found"},
      {with(24, std::string(4, '\0')), "Ill-formed WAVE file: sample rate is zero"},
      {with(22, std::string(2, '\0')), "Ill-formed WAVE file: number of channels is zero"},
      {with(20, std::string("\x02\x00", 2)), "The wave format of the file is not supported."},
      {good.substr(0, 36), "Ill-formed WAVE file: no data chunk found"},
      {read_corpus("extensible-wide-container.wav"), "The wave format of the file is not supported."},
  };
  for (const auto& c : cases) {
    fs::path p = temp_file("bad.wav");
    write_bytes(p, c.bytes);
    auto r = WavReader::open(p);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text, c.text);
  }
  auto missing = WavReader::open(temp_file("nope.wav"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace parlavine::transcription
