#include "transcription/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <unistd.h>

#include "transcription/testing/wav_fixture.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;

fs::path temp_file(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("pv-resample-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

std::vector<float> sine(double freq, uint32_t rate, size_t n, float amp = 0.5f) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = amp * float(std::sin(2 * M_PI * freq * double(i) / rate));
  return s;
}

TEST(LoadTrack, SixteenKilohertzKeepsLengthAndDelaysBy31) {
  fs::path p = temp_file("16k.wav");
  auto in = sine(440, 16000, 16000);
  testing::write_wav(p, in, 16000, 1, 32, true);
  auto out = load_track_16k(p);
  ASSERT_TRUE(out.ok()) << out.error().text;
  ASSERT_EQ(out->size(), in.size());
  // A 440 Hz tone passes the 7.2 kHz low-pass unchanged, 31 samples late.
  for (size_t k = 100; k < 15000; k += 997) EXPECT_NEAR((*out)[k], in[k - 31], 2e-3) << k;
}

TEST(LoadTrack, OutputLengthsForCommonRates) {
  struct Case {
    uint32_t rate;
    size_t frames;
    size_t expected;
  } cases[] = {{48000, 48000, 16000}, {44100, 44100, 16000}, {8000, 8000, 15999}, {16000, 0, 0}};
  for (auto c : cases) {
    fs::path p = temp_file("r" + std::to_string(c.rate) + ".wav");
    testing::write_wav(p, std::vector<float>(c.frames, 0.1f), c.rate);
    auto out = load_track_16k(p);
    ASSERT_TRUE(out.ok()) << out.error().text;
    EXPECT_EQ(out->size(), c.expected) << c.rate;
  }
}

TEST(LoadTrack, ConstantAndOppositeChannels) {
  fs::path p = temp_file("const.wav");
  testing::write_wav(p, std::vector<float>(4000, 0.25f), 44100);
  auto out = load_track_16k(p);
  ASSERT_TRUE(out.ok());
  for (size_t k = 64; k < out->size(); k += 101) EXPECT_NEAR((*out)[k], 0.25f, 1e-3);

  std::vector<float> stereo;
  for (float v : sine(300, 48000, 4800)) {
    stereo.push_back(v);
    stereo.push_back(-v);
  }
  fs::path q = temp_file("stereo.wav");
  testing::write_wav(q, stereo, 48000, 2);
  auto silent = load_track_16k(q);
  ASSERT_TRUE(silent.ok());
  for (float v : *silent) EXPECT_NEAR(v, 0.0f, 1e-4);
}

TEST(LoadTrack, FortyEightKilohertzTakesEveryThirdFiltered) {
  fs::path p = temp_file("48k.wav");
  auto in = sine(1000, 48000, 9600);
  testing::write_wav(p, in, 48000, 1, 32, true);
  auto out = load_track_16k(p);
  ASSERT_TRUE(out.ok());
  for (size_t k = 40; k < out->size() - 40; k += 113) EXPECT_NEAR((*out)[k], in[3 * k - 31], 5e-3) << k;
}

// A reader that skips and then reads gives exactly the samples of the whole track there, at any rate and
// layout, so that a part of a track read on its own stays on the track's time line.
TEST(TrackReader, SkipThenReadMatchesTheWholeTrack) {
  struct Layout {
    uint32_t rate;
    uint16_t channels, bits;
  } layouts[] = {{16000, 1, 16}, {44100, 1, 16}, {48000, 2, 24}, {8000, 1, 16}, {22050, 2, 16}, {24000, 1, 16}};
  for (const auto& l : layouts) {
    fs::path p = temp_file("skip" + std::to_string(l.rate) + ".wav");
    std::vector<float> in = sine(523, l.rate, l.rate * 3 * l.channels);
    for (size_t i = 0; i < in.size(); ++i) in[i] += 0.2f * float(std::sin(double(i) * double(i) * 1e-7));
    testing::write_wav(p, in, l.rate, l.channels, l.bits);
    auto whole = load_track_16k(p).value();
    for (uint64_t at : {0ul, 1ul, 63ul, 319ul, 20011ul, 47000ul, whole.size() - 3, whole.size() + 5}) {
      SCOPED_TRACE(std::to_string(l.rate) + " Hz, skipping " + std::to_string(at));
      auto r = TrackReader16k::open(p);
      ASSERT_TRUE(r.ok());
      // Twice, the second time from where the first left off, and after a read.
      std::vector<float> part(1000, -2.0f);
      ASSERT_TRUE(r->skip(at / 2).ok());
      ASSERT_TRUE(r->read(std::span<float>(part).first(at % 2)).ok());
      auto skipped = r->skip(at - at / 2 - at % 2);
      ASSERT_TRUE(skipped.ok());
      const uint64_t from = std::min<uint64_t>(at, whole.size());
      auto n = r->read(part);
      ASSERT_TRUE(n.ok());
      ASSERT_EQ(*n, std::min<uint64_t>(1000, whole.size() - from));
      for (size_t i = 0; i < *n; ++i) ASSERT_EQ(part[i], whole[from + i]) << i;
    }
  }
}

// A track cut short (a write failed with a full disk, the process was killed): its header claims more data
// than the file holds. What is there is read and said so; nothing is sized from the claim.
TEST(LoadTrack, HeaderClaimingMoreThanTheFileReadsWhatIsThere) {
  struct Case {
    const char* name;
    uint32_t rate;
    size_t frames;
    const char* claim;  // data length written at offset 40
    size_t expected;
  } cases[] = {
      // A 16 kHz raw track whose last 2,275 samples never reached the disk.
      {"mic.wav", 16000, 262122, "\x9a\x11\x08\x00", 262122},
      // 10 samples at 1 kHz claiming 4 GiB: resampled to 16 kHz that claim would be 128 GiB.
      {"liar.wav", 1000, 10, "\xf0\xff\xff\xff", 145},
  };
  for (const auto& c : cases) {
    fs::path p = temp_file(c.name);
    testing::write_wav(p, std::vector<float>(c.frames, 0.25f), c.rate);
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.write(c.claim, 4);
    f.close();
    ::testing::internal::CaptureStderr();
    auto r = load_track_16k(p);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text;
    EXPECT_EQ(r->size(), c.expected) << c.name;
    EXPECT_EQ(log.rfind("[transcription] " + std::string(c.name) + ": the header claims ", 0), 0u) << log;
    EXPECT_NE(log.find("the file holds " + std::to_string(c.frames) + "; reading what is there"), std::string::npos)
        << log;
  }
  // A whole track says nothing.
  fs::path whole = temp_file("whole.wav");
  testing::write_wav(whole, std::vector<float>(100, 0.25f), 16000);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(load_track_16k(whole).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace parlavine::transcription
