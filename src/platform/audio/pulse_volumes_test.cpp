// Other programs' playback volumes against the real PulseAudio server of scripts/test-env.sh: paplay tones
// in other processes, lowered to a fifth of their amplitude and given back exactly, channel by channel; and
// the volumes a server with module-stream-restore remembers for a program.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include "base/testing/processes.h"
#include "base/testing/temp_files.h"
#include "base/wav.h"
#include "platform/audio/audio.h"
#include "platform/audio/testing/pulse_server.h"

namespace parlavine::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using parlavine::testing::end_process;
using parlavine::testing::spawn;

// The percentages pactl shows for one sink input, channel by channel.
std::vector<int> pactl_percents(uint32_t index) {
  std::string all = parlavine::testing::output_of("pactl list sink-inputs").value_or("");
  auto at = all.find("Sink Input #" + std::to_string(index) + "\n");
  if (at == std::string::npos) return {};
  auto vol = all.find("\tVolume:", at);
  std::string line = all.substr(vol, all.find('\n', vol) - vol);
  std::vector<int> out;
  std::regex pct(R"((\d+)%)");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), pct); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

class PulseVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "no audio server: run under scripts/test-env.sh run -- ...";
    // Two minutes of a stereo tone at 8 kHz.
    tone_ = dir_.path / "tone.wav";
    const uint32_t rate = 8000, frames = rate * 120;
    std::ofstream out(tone_, std::ios::binary);
    auto header = wav::pcm16_header(2, rate, frames * 4);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::vector<int16_t> samples(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) samples[2 * i] = samples[2 * i + 1] = (i % 20 < 10) ? 8000 : -8000;
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    audio_ = make_pulse_audio_system("volumes test");
  }
  void TearDown() override {
    for (pid_t p : players_) end_process(p);
  }

  pid_t play(const std::string& device = "", const std::string& name = "") {
    std::vector<std::string> args{"paplay"};
    if (!device.empty()) args.push_back("--device=" + device);
    if (!name.empty()) args.push_back("--client-name=" + name);
    args.push_back(tone_.string());
    pid_t p = spawn(args);
    players_.push_back(p);
    return p;
  }

  // The stream of `pid` once the server lists it.
  std::optional<PlaybackStream> stream_of(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
      auto streams = audio_->playback_streams();
      EXPECT_TRUE(streams.ok()) << streams.error().text;
      if (!streams.ok()) return std::nullopt;
      for (const auto& s : *streams)
        if (s.pid == static_cast<uint32_t>(pid)) return s;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  parlavine::testing::TempDir dir_{"pulse-volumes"};
  fs::path tone_;
  std::unique_ptr<AudioSystem> audio_;
  std::vector<pid_t> players_;
};

TEST_F(PulseVolumes, LoweredToAFifthOfTheAmplitudeAndRestoredPerChannel) {
  pid_t player = play();
  auto stream = stream_of(player);
  ASSERT_TRUE(stream) << "paplay's stream was not listed";
  EXPECT_EQ(stream->application_name, "paplay");
  ASSERT_EQ(stream->volumes.size(), 2u);
  EXPECT_EQ(pactl_percents(stream->stream_index), (std::vector<int>{100, 100}));

  // Channels apart, so a restore that mixes them up shows.
  ASSERT_EQ(std::system(("pactl set-sink-input-volume " + std::to_string(stream->stream_index) + " 100% 80%").c_str()), 0);
  auto before = stream_of(player);
  ASSERT_TRUE(before);
  ASSERT_NE(before->volumes[0], before->volumes[1]);

  auto lowered = scaled_volumes(before->volumes, 0.2);
  ASSERT_TRUE(audio_->set_playback_volumes(before->stream_index, lowered).ok());
  auto during = stream_of(player);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->volumes, lowered);
  auto shown = pactl_percents(before->stream_index);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], 58);  // 20 % of the amplitude of a stream at 100 %: -14 dB
  EXPECT_LT(shown[1], shown[0]);

  ASSERT_TRUE(audio_->set_playback_volumes(before->stream_index, before->volumes).ok());
  auto after = stream_of(player);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->volumes, before->volumes);
  EXPECT_EQ(pactl_percents(before->stream_index), (std::vector<int>{100, 80}));
}

TEST_F(PulseVolumes, OnlyOtherProgramsOnTheDefaultOutput) {
  pid_t other_sink = play("micfeed");
  pid_t player = play();
  ASSERT_TRUE(stream_of(player));
  // Our own playback stream, declaring this process.
  pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
  int err = 0;
  pa_simple* own = pa_simple_new(nullptr, "volumes test", PA_STREAM_PLAYBACK, nullptr, "own", &spec, nullptr,
                                 nullptr, &err);
  ASSERT_NE(own, nullptr) << pa_strerror(err);
  std::vector<int16_t> silence(8000);
  ASSERT_EQ(pa_simple_write(own, silence.data(), silence.size() * 2, &err), 0);
  std::this_thread::sleep_for(300ms);
  auto streams = audio_->playback_streams();
  ASSERT_TRUE(streams.ok()) << streams.error().text;
  EXPECT_EQ(streams->size(), 1u);
  for (const auto& s : *streams) {
    EXPECT_NE(s.pid, static_cast<uint32_t>(getpid()));
    EXPECT_NE(s.pid, static_cast<uint32_t>(other_sink));
  }
  pa_simple_free(own);
}

TEST_F(PulseVolumes, ErrorsAreTheServersText) {
  auto gone = audio_->set_playback_volumes(999999, {65536, 65536});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().text, "No such entity");
  EXPECT_FALSE(audio_->set_playback_volumes(1, {}).ok());

  std::string saved = std::getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", ("unix:" + (dir_.path / "no-such-socket").string()).c_str(), 1);
  auto streams = audio_->playback_streams();
  auto set = audio_->set_playback_volumes(1, {65536});
  auto identity = audio_->server_identity();
  setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(identity.ok());
  EXPECT_EQ(identity.error().text, "Connection refused");
  ASSERT_FALSE(streams.ok());
  EXPECT_EQ(streams.error().text, "Connection refused");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text, "Connection refused");
}

// The server saves a volume another client sets under the program's key; an entry written back or
// forgotten changes what the next stream starts with, not the streams playing now. Each run of the server
// has an identity of its own.
TEST_F(PulseVolumes, RememberedVolumes) {
  auto none = audio_->remembered_volumes();  // the shared test server remembers nothing
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, "No such extension");

  auto shared_identity = audio_->server_identity();
  ASSERT_TRUE(shared_identity.ok()) << shared_identity.error().text;
  EXPECT_EQ(audio_->server_identity().value(), shared_identity.value()) << "the same run of the server";

  testing::PulseServerWithRestore server;
  ASSERT_TRUE(server.ready());
  auto own_identity = audio_->server_identity();
  ASSERT_TRUE(own_identity.ok()) << own_identity.error().text;
  EXPECT_NE(own_identity.value(), shared_identity.value()) << "another run of the server";
  const std::string key = "sink-input-by-application-name:jukebox";
  pid_t first_player = play("", "jukebox");
  auto first = stream_of(first_player);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->restore_key, key);
  auto find = [&]() -> std::optional<RememberedVolume> {
    auto all = audio_->remembered_volumes();
    EXPECT_TRUE(all.ok()) << all.error().text;
    if (all.ok())
      for (const auto& r : *all)
        if (r.key == key) return r;
    return std::nullopt;
  };
  auto made = find();  // the entry made when the stream appeared holds no volume yet
  EXPECT_TRUE(!made || made->volumes.empty());
  auto lowered = scaled_volumes(first->volumes, 0.2);
  ASSERT_TRUE(audio_->set_playback_volumes(first->stream_index, lowered).ok());
  std::optional<RememberedVolume> saved;
  for (int i = 0; i < 100 && !((saved = find()) && !saved->volumes.empty()); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->volumes, lowered);
  EXPECT_EQ(saved->channel_map, "front-left,front-right");
  EXPECT_FALSE(saved->muted);

  RememberedVolume back = *saved;
  back.volumes = {65536, 52000};
  ASSERT_TRUE(audio_->set_remembered_volume(back).ok());
  auto now = find();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->volumes, back.volumes);
  EXPECT_EQ(stream_of(first_player)->volumes, lowered);  // the playing stream is left alone
  auto second = stream_of(play("", "jukebox"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->volumes, back.volumes);

  ASSERT_TRUE(audio_->forget_remembered_volume(key).ok());
  EXPECT_FALSE(find());
  EXPECT_TRUE(audio_->forget_remembered_volume(key).ok());  // already gone
  back.channel_map = "front-left";  // two volumes for one channel
  EXPECT_EQ(audio_->set_remembered_volume(back).error().text, "Invalid argument");
  for (pid_t p : players_) end_process(p);
  players_.clear();
}

}  // namespace
}  // namespace parlavine::audio
