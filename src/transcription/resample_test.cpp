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

TEST(LoadTrack, HeaderClaimingMoreThanTheFileSizesNothingFromTheClaim) {
  // 10 samples at 1 kHz whose data chunk claims 4 GiB: resampled to 16 kHz that claim would be 128 GiB.
  fs::path p = temp_file("liar.wav");
  testing::write_wav(p, std::vector<float>(10, 0.25f), 1000);
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(40);
  f.write("\xf0\xff\xff\xff", 4);
  f.close();
  auto r = load_track_16k(p);
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace parlavine::transcription
