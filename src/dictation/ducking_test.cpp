// Giving lowered volumes back with the audio double: the lowered streams, streams a program reopened or a
// new player the server started lowered, never a stream that was silent, and the server's remembered
// volumes; the record file's old and new forms and its origin.
#include "dictation/ducking.h"

#include <gtest/gtest.h>

#include "base/file_write.h"
#include "base/testing/temp_files.h"
#include "platform/audio/fake_audio.h"
#include "platform/shell/fake_shell.h"

namespace parlavine::dictation {
namespace {

using audio::PlaybackStream;
using audio::RememberedVolume;
using V = std::vector<uint32_t>;

V volumes_of(audio::FakeAudioSystem& audio, uint32_t index) {
  for (const auto& s : audio.playback())
    if (s.stream_index == index) return s.volumes;
  return {};
}

TEST(Ducking, LoweredStreamsAndTheirProcessesStreamsAtTheLoweredVolumeComeBack) {
  audio::FakeAudioSystem audio;
  audio.set_playback({{3, 100, "player", {65536, 40000}}, {4, 100, "player", {30000}}, {5, 200, "other", {50000}}});
  auto ducked = duck_other_streams(audio);
  ASSERT_EQ(ducked.size(), 3u);
  const V low = audio::scaled_volumes({65536, 40000}, 0.2);
  // Stream 4 has ended; 8 and 9 are the player's next tracks, which the server started at the lowered
  // volume; 10 is one it started at another; index 5 now belongs to another process, 6 is a new stream of
  // process 200 at a volume of its own.
  audio.set_playback({{3, 100, "player", low},
                      {8, 100, "player", low},
                      {9, 100, "player", {low[0]}},
                      {10, 100, "player", {13000, 13000}},
                      {5, 201, "new", {7000}},
                      {6, 200, "other", {9000}}});
  restore_volumes(audio, ducked);
  EXPECT_EQ(volumes_of(audio, 3), (V{65536, 40000}));  // its own volumes
  EXPECT_EQ(volumes_of(audio, 8), (V{65536, 40000}));  // the lowered stream's
  EXPECT_EQ(volumes_of(audio, 9), (V{65536}));         // another layout: the loudest channel
  EXPECT_EQ(volumes_of(audio, 10), (V{13000, 13000}));
  EXPECT_EQ(volumes_of(audio, 5), (V{7000}));
  EXPECT_EQ(volumes_of(audio, 6), (V{9000}));
}

// A program with a stream playing and one at volume 0 (a muted tab): the silent one is left at 0, during
// and after the dictation.
TEST(Ducking, AStreamAtZeroStaysAtZero) {
  audio::FakeAudioSystem audio;
  audio.set_playback({{3, 100, "browser", {65536}}, {4, 100, "browser", {0}}});
  auto ducked = duck_other_streams(audio);
  ASSERT_EQ(ducked.size(), 1u);
  EXPECT_EQ(volumes_of(audio, 4), (V{0}));
  restore_volumes(audio, ducked);
  EXPECT_EQ(volumes_of(audio, 3), (V{65536}));
  EXPECT_EQ(volumes_of(audio, 4), (V{0}));
}

// The server saved the lowered volumes under the programs' keys; restoring puts back what it held before,
// or forgets a key it held nothing for, also when the streams are gone and through the record file.
TEST(Ducking, TheServersRememberedVolumesComeBack) {
  const RememberedVolume kept{"k:a", "front-left,front-right", {50000, 50000}, "vspeaker", false};
  for (bool through_record : {false, true}) {
    SCOPED_TRACE(through_record ? "through the record" : "in memory");
    audio::FakeAudioSystem audio;
    audio.set_remembered(std::vector<RememberedVolume>{kept, {"k:other", "mono", {1000}}});
    audio.set_playback({{1, 10, "a", {50000, 50000}, "k:a"},
                        {2, 11, "b", {40000}, "k:b"},
                        {7, 12, "a", {30000}, "k:a"},
                        {3, 13, "c", {20000}, ""}});
    auto ducked = duck_other_streams(audio);
    ASSERT_EQ(audio.remembered()->size(), 3u);  // k:a and k:b now hold lowered volumes
    if (through_record) {
      auto parsed = parse_ducked_record(ducked_record_json({current_origin(audio), ducked}));
      ASSERT_TRUE(parsed.ok()) << parsed.error().text;
      EXPECT_TRUE(parsed.value().origin.same_as(current_origin(audio)));
      ducked = parsed.value().entries;
    }
    audio.set_playback({});  // every player has ended
    restore_volumes(audio, ducked);
    auto now = audio.remembered();
    ASSERT_EQ(now->size(), 2u);
    EXPECT_EQ((*now)[0].key, "k:a");
    EXPECT_EQ((*now)[0].volumes, kept.volumes);
    EXPECT_EQ((*now)[0].channel_map, kept.channel_map);
    EXPECT_EQ((*now)[0].device, "vspeaker");
    EXPECT_EQ((*now)[1].key, "k:other");
    EXPECT_EQ((*now)[1].volumes, (V{1000}));
  }
}

// Another process of a lowered program that started during the dictation: the server handed it the lowered
// volume saved under the program's key. At exactly that volume it gets what it would have started with (the
// key's earlier remembered volume, else the lowered stream's); at another volume, or under another key, it
// is left alone.
TEST(Ducking, ANewPlayerGivenTheLoweredVolumeByTheServerComesBack) {
  audio::FakeAudioSystem audio;
  audio.set_remembered(std::vector<RememberedVolume>{{"k:a", "front-left,front-right", {50000, 50000}}});
  audio.set_playback({{1, 10, "a", {50000, 50000}, "k:a"}, {2, 20, "b", {40000}, "k:b"}});
  auto ducked = duck_other_streams(audio);
  ASSERT_EQ(ducked.size(), 2u);
  const V a_low = audio::scaled_volumes({50000, 50000}, 0.2), b_low = audio::scaled_volumes({40000}, 0.2);
  audio.set_playback({{1, 10, "a", a_low, "k:a"},
                      {5, 11, "a", a_low, "k:a"},              // at the lowered volume
                      {6, 12, "a", {a_low[0]}, "k:a"},         // the same, one channel
                      {7, 13, "a", {20000, 20000}, "k:a"},     // set by the user meanwhile
                      {8, 21, "b", b_low, "k:b"},              // a key with no remembered volume
                      {9, 30, "c", a_low, "k:c"}});            // a program not lowered
  restore_volumes(audio, ducked);
  EXPECT_EQ(volumes_of(audio, 1), (V{50000, 50000}));
  EXPECT_EQ(volumes_of(audio, 5), (V{50000, 50000}));
  EXPECT_EQ(volumes_of(audio, 6), (V{50000}));
  EXPECT_EQ(volumes_of(audio, 7), (V{20000, 20000}));
  EXPECT_EQ(volumes_of(audio, 8), (V{40000}));
  EXPECT_EQ(volumes_of(audio, 9), a_low);
}

// A run killed while streams were lowered, then a reboot or a new audio server, and players started before
// this start: the server gave a lowered program's new stream the lowered volume it saved. Such a stream
// comes back; streams whose index and process a lowered one had, at another key, and streams at another
// volume are left alone.
TEST(Ducking, AStartAfterAnotherBootOrServerRaisesOnlyStreamsOfALoweredProgramAtTheLoweredVolume) {
  const RememberedVolume a_before{"k:a", "front-left,front-right", {50000, 50000}};
  const DuckedOrigin here = [] {
    audio::FakeAudioSystem audio;
    return current_origin(audio);
  }();
  for (const DuckedOrigin& other :
       {DuckedOrigin{"another boot", here.audio_server}, DuckedOrigin{here.boot_id, "fake/test/0"}}) {
    SCOPED_TRACE(other.boot_id == here.boot_id ? "another server" : "another boot");
    testing::TempDir dir{"ducking"};
    shell::FakeShell shell{dir.path};
    audio::FakeAudioSystem audio;
    audio.set_remembered(std::vector<RememberedVolume>{a_before});
    audio.set_playback({{1, 10, "a", {50000, 50000}, "k:a"}, {2, 20, "b", {40000}, "k:b"}});
    auto ducked = duck_other_streams(audio);
    ASSERT_EQ(ducked.size(), 2u);
    std::filesystem::create_directories(shell.data_dir());
    ASSERT_TRUE(write_file_atomically(ducked_record_path(shell), ducked_record_json({other, ducked}), 0600).ok());

    const V a_low = audio::scaled_volumes({50000, 50000}, 0.2), b_low = audio::scaled_volumes({40000}, 0.2);
    audio.set_playback({{4, 300, "a", a_low, "k:a"},            // the lowered program, at the lowered volume
                        {5, 301, "b", b_low, "k:b"},            // the same, with no remembered volume
                        {1, 10, "x", a_low, "k:x"},             // a lowered stream's index and process
                        {6, 302, "a", {20000, 20000}, "k:a"},   // set by the user
                        {7, 303, "c", b_low, ""}});             // no key
    restore_ducked_volumes_from_record(shell, audio);
    EXPECT_EQ(volumes_of(audio, 4), (V{50000, 50000}));
    EXPECT_EQ(volumes_of(audio, 5), (V{40000}));
    EXPECT_EQ(volumes_of(audio, 1), a_low);
    EXPECT_EQ(volumes_of(audio, 6), (V{20000, 20000}));
    EXPECT_EQ(volumes_of(audio, 7), b_low);
    auto remembered = audio.remembered();
    ASSERT_EQ(remembered->size(), 1u);  // k:b held nothing before: forgotten again
    EXPECT_EQ((*remembered)[0].key, "k:a");
    EXPECT_EQ((*remembered)[0].volumes, a_before.volumes);
    EXPECT_FALSE(std::filesystem::exists(ducked_record_path(shell)));
  }
}

TEST(Ducking, ServersThatRememberNothingAndOldRecords) {
  audio::FakeAudioSystem audio;  // remembers nothing: only the streams change
  audio.set_playback({{1, 10, "a", {50000}, "k:a"}});
  auto ducked = duck_other_streams(audio);
  ASSERT_EQ(ducked.size(), 1u);
  EXPECT_TRUE(ducked[0].restore_key.empty());
  restore_volumes(audio, ducked);
  EXPECT_EQ(volumes_of(audio, 1), (V{50000}));

  // The form earlier versions wrote: streams only, and no origin.
  auto old = parse_ducked_record(R"({"streams":[{"stream_index":3,"process_id":100,"volumes":[65536,40000]},)"
                                 R"({"stream_index":4,"process_id":null,"volumes":[30000]}]})");
  ASSERT_TRUE(old.ok()) << old.error().text;
  ASSERT_EQ(old.value().entries.size(), 2u);
  EXPECT_EQ(old.value().entries[0].volumes, (V{65536, 40000}));
  EXPECT_EQ(old.value().entries[1].process_id, std::nullopt);
  EXPECT_TRUE(old.value().entries[0].restore_key.empty());
  EXPECT_FALSE(old.value().origin.same_as(current_origin(audio)));
  EXPECT_FALSE(parse_ducked_record(R"({"streams":[{"stream_index":3,"process_id":1,"volumes":[1],)"
                                   R"("restore_key":"k","remembered":{"volumes":"x"}}]})")
                   .ok());
  EXPECT_FALSE(parse_ducked_record(R"({"boot_id":7,"streams":[]})").ok());
}

// An origin matches only one with the same boot and server, both known.
TEST(Ducking, RecordOrigins) {
  const DuckedOrigin here{"b1", "host/user/1"};
  EXPECT_TRUE(here.same_as({"b1", "host/user/1"}));
  EXPECT_FALSE(here.same_as({"b2", "host/user/1"}));
  EXPECT_FALSE(here.same_as({"b1", "host/user/2"}));
  EXPECT_FALSE(DuckedOrigin{}.same_as({}));
  EXPECT_FALSE((DuckedOrigin{"b1", ""}).same_as({"b1", ""}));
  audio::FakeAudioSystem audio;
  const DuckedOrigin now = current_origin(audio);
  EXPECT_EQ(now.audio_server, "fake/test/1");
  EXPECT_FALSE(now.boot_id.empty());
  audio.set_server_identity(std::nullopt);
  EXPECT_EQ(current_origin(audio).audio_server, "");
}

}  // namespace
}  // namespace parlavine::dictation
