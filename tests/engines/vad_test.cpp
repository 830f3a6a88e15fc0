// The whisper.cpp VAD API with the converted Silero model: speech ranges of espeak-ng clips whose sentence
// times are known from their sidecars. Segment times from the API are centiseconds.
#include <gtest/gtest.h>
#include <whisper.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engines/engine_support.h"

namespace parlavine::engines_test {
namespace {

namespace fs = std::filesystem;

struct VadFree {
  void operator()(whisper_vad_context* c) const { whisper_vad_free(c); }
};
struct SegmentsFree {
  void operator()(whisper_vad_segments* s) const { whisper_vad_free_segments(s); }
};
using VadPtr = std::unique_ptr<whisper_vad_context, VadFree>;
using SegmentsPtr = std::unique_ptr<whisper_vad_segments, SegmentsFree>;

constexpr double kToleranceS = 0.1;

VadPtr load_vad() {
  const fs::path model = fixture("ggml-silero-vad.bin");
  if (!fs::exists(model)) return nullptr;
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = 2;
  params.use_gpu = false;
  return VadPtr(whisper_vad_init_from_file_with_params(model.c_str(), params));
}

class VadTest : public ::testing::TestWithParam<const char*> {};

TEST_P(VadTest, FindsTheSpokenSentences) {
  VadPtr vad = load_vad();
  ASSERT_TRUE(vad) << "cannot load " << fixture("ggml-silero-vad.bin");
  const fs::path wav = fixture(GetParam());
  int rate = 0;
  const std::vector<float> samples = read_wav_mono16(wav, rate);
  ASSERT_EQ(rate, 16000);
  const std::vector<SpokenSegment> expected = read_sidecar(wav);

  const whisper_vad_params params = whisper_vad_default_params();
  SegmentsPtr found(
      whisper_vad_segments_from_samples(vad.get(), params, samples.data(), static_cast<int>(samples.size())));
  ASSERT_TRUE(found);
  // Ranges come back widened by the speech padding on each side.
  const double pad_s = params.speech_pad_ms / 1000.0;
  const double duration_s = static_cast<double>(samples.size()) / rate;
  const int n = whisper_vad_segments_n_segments(found.get());
  ASSERT_EQ(n, static_cast<int>(expected.size()));
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(expected[i].text);
    const double t0 = whisper_vad_segments_get_segment_t0(found.get(), i) / 100.0;
    const double t1 = whisper_vad_segments_get_segment_t1(found.get(), i) / 100.0;
    EXPECT_NEAR(t0, std::max(0.0, expected[i].start_s - pad_s), kToleranceS);
    EXPECT_NEAR(t1, std::min(duration_s, expected[i].end_s + pad_s), kToleranceS);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, VadTest, ::testing::Values("speech-pauses-en.wav", "speech-en.wav", "speech-fr.wav"),
                         [](const auto& info) {
                           std::string name = fs::path(info.param).stem().string();
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(VadSilence, FindsNoSpeechInSilence) {
  VadPtr vad = load_vad();
  ASSERT_TRUE(vad);
  const std::vector<float> silence(16000 * 3, 0.0f);
  SegmentsPtr found(whisper_vad_segments_from_samples(vad.get(), whisper_vad_default_params(), silence.data(),
                                                      static_cast<int>(silence.size())));
  ASSERT_TRUE(found);
  EXPECT_EQ(whisper_vad_segments_n_segments(found.get()), 0);
}

TEST(VadLoad, RejectsAFileThatIsNotAModel) {
  TempDir dir;
  const fs::path bogus = dir.path / "not-a-model.bin";
  { std::ofstream(bogus) << "not a ggml file"; }
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.use_gpu = false;
  VadPtr vad(whisper_vad_init_from_file_with_params(bogus.c_str(), params));
  EXPECT_FALSE(vad);
}

}  // namespace
}  // namespace parlavine::engines_test
