// Faults during a meeting recording, each on a PulseAudio server of the test's own, the recording handed by
// its stop to the real pipeline (real resampling, voice detection and echo judgement; the stand-in speech
// engine answers one segment per sound burst). The other side speaks into the speaker, the user into the
// microphone feed "micfeed" while a stand-in Teams (a copy of pacat) holds the microphone. Each case checks
// what is on disk (both tracks truthful and as long as each other, the turns of both sides in the
// transcript) and what the page was told.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "base/wav.h"
#include "core/settings.h"
#include "platform/audio/audio.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/desktop/desktop.h"
#include "platform/shell/fake_shell.h"
#include "recording/session.h"
#include "recording/testing/processes.h"
#include "summaries/pipeline_internal.h"
#include "transcription/speakers.h"
#include "transcription/testing/fake_engine.h"
#include "transcription/transcription.h"

namespace parlavine::summaries {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using recording::testing::spawn;

const fs::path kFixtures = PARLAVINE_FIXTURES_DIR;
constexpr const char* kOtherSide = "other.wav";  // the first 2 s of speech-en.wav
constexpr const char* kUserSide = "user.wav";    // the first 2 s of speech-fr.wav
constexpr double kAlignedSamples = 800;  // 50 ms
constexpr double kRanMargin = 0.5;       // a track against the time the recording ran (a pass, the buffers)
constexpr int kLoud = 1600;
constexpr uint64_t kMiB = 1 << 20;

constexpr const char* kMicGone = "The microphone was disconnected; recording goes on when one is back";
constexpr const char* kServerGone = "The sound system stopped; recording goes on when it is back";
constexpr const char* kMicBack = "The microphone is back; recording goes on";
constexpr const char* kCallBack = "The call's sound is back; recording goes on";
constexpr const char* kDiskFull = "Can't write the recording: the disk is full";

struct Track {
  uint32_t riff = 0, data_bytes = 0;
  uint64_t file_size = 0;
  std::vector<int16_t> samples;  // as far as the header and the file both go
  double seconds() const { return static_cast<double>(samples.size()) / 16000.0; }
  int peak(double from_s, double to_s) const {
    int p = 0;
    for (size_t i = static_cast<size_t>(std::max(0.0, from_s) * 16000); i < samples.size() && i < to_s * 16000; ++i)
      p = std::max(p, std::abs(static_cast<int>(samples[i])));
    return p;
  }
};

Track read_track(const fs::path& path) {
  Track t;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  t.file_size = bytes.size();
  if (bytes.size() < 44) return t;
  std::memcpy(&t.riff, &bytes[4], 4);
  std::memcpy(&t.data_bytes, &bytes[40], 4);
  t.samples.resize(std::min<size_t>(t.data_bytes, bytes.size() - 44) / 2);
  std::memcpy(t.samples.data(), &bytes[44], t.samples.size() * 2);
  return t;
}

void expect_truthful(const Track& t, const char* what) {
  EXPECT_EQ(t.file_size, 44u + t.data_bytes) << what << ": the header's data length against the file's size";
  EXPECT_EQ(t.riff, t.data_bytes + 36) << what;
}

// The first `seconds` of a 16 kHz mono fixture as a file of its own.
void write_clip(const fs::path& from, const fs::path& to, double seconds) {
  Track t = read_track(from);
  ASSERT_GT(t.samples.size(), 0u) << from;
  t.samples.resize(std::min(t.samples.size(), static_cast<size_t>(seconds * 16000)));
  const uint32_t bytes = static_cast<uint32_t>(t.samples.size() * 2);
  auto header = wav::pcm16_header(1, 16000, bytes);
  std::ofstream out(to, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(t.samples.data()), bytes);
}

double seconds_of(const std::string& at) { return std::stoi(at.substr(0, 2)) * 60 + std::stoi(at.substr(3, 2)); }

Settings local_settings() {
  Settings s = default_settings();
  s.privacy_mode = PrivacyMode::local;
  return s;
}

uint64_t free_bytes(const fs::path& dir) {
  struct statvfs s {};
  if (::statvfs(dir.c_str(), &s) != 0) return 0;
  return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

// Fills the file system of `dir` with a file until `leave` bytes are free; 0: to the last byte.
void fill(const fs::path& dir, uint64_t leave) {
  int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::vector<char> chunk(kMiB, 'x');
  for (;;) {
    uint64_t left = free_bytes(dir);
    if (leave > 0 && left <= leave) break;
    size_t n = leave > 0 ? static_cast<size_t>(std::min<uint64_t>(chunk.size(), left - leave)) : chunk.size();
    if (::write(fd, chunk.data(), n) <= 0) break;
  }
  if (leave == 0)
    for (size_t n = 4096; n > 0; n /= 2)
      while (::write(fd, chunk.data(), n) > 0) {
      }
  ::close(fd);
}

struct Notice {
  std::string thread, track, text;
  std::optional<double> missed_seconds;
};

class CaptureFaults : public ::testing::Test {
 public:
  // The server ends with SIGKILL, and starts again on its socket with its configuration.
  void kill_server() { server_->kill(); }
  void restart_server() { ASSERT_TRUE(server_->start()) << "the audio server did not start again"; }

 protected:
  static fs::path make_root() {
    std::string t = (fs::temp_directory_path() / "pv-faults-XXXXXX").string();
    return ::mkdtemp(t.data()) ? fs::path(t) : fs::path();
  }

  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "save");
    fs::create_directories(app_.local_data_dir());
    settings_.save_location = (root_ / "save").string();
    write_clip(kFixtures / "speech-en.wav", root_ / kOtherSide, 2.0);
    write_clip(kFixtures / "speech-fr.wav", root_ / kUserSide, 2.0);
    env_.shell = &app_;
    env_.state = &state_;
    env_.windows = &windows_;
    env_.load_settings = [this]() -> Result<recording::RecordingSettings> { return settings_; };
    env_.process_recording = [this](recording::RecordingInfo info, std::optional<std::string> moved_from,
                                    recording::SaveLocation started_in) {
      process(std::move(info), moved_from, started_in);
    };
    transcription::testing::set_plan(root_, {{"segments_from_audio", true}});
    deps_ = default_pipeline_deps();
    deps_.transcribe = [](shell::Shell& app, const recording::RecordingInfo& info,
                          const fs::path& folder) -> Result<const LanguageRow*> {
      transcription::SpeechEnginePaths paths{kFixtures / "whisper-tiny-random.bin", kFixtures / "ggml-silero-vad.bin",
                                             FAKE_WHISPER_CLI, {}};
      return transcription::transcribe_with(app, local_settings(), paths, info, folder);
    };
    deps_.load_settings = [](shell::Shell&) -> Result<Settings> { return local_settings(); };
    deps_.zoho_is_connected = [] { return false; };
  }

  void TearDown() override {
    wait_players();
    if (recording::current_recording_info(state_)) (void)recording::finish_recording(env_, false);
    if (handed_flag_.load() && processed_.wait_for(300s) != std::future_status::ready) {
      ADD_FAILURE() << "processing did not finish";
      std::abort();  // the processing thread still uses this test's members
    }
    teams_.reset();
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    server_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start_server(bool stream_restore) {
    server_.emplace(audio::testing::PulseServerOptions{stream_restore});
    ASSERT_TRUE(server_->ready()) << "the private audio server did not start";
    audio_ = audio::make_pulse_audio_system("parlavine-fault-test");
    env_.audio = audio_.get();
    teams_.emplace(root_ / "bin");
    ASSERT_TRUE(teams_->on_microphone(audio_.get())) << "the stand-in Teams is not seen on the microphone";
  }

  // The reason when the system refuses the mount.
  std::string mount_tmpfs(const fs::path& dir, const char* size) {
    fs::create_directories(dir);
    std::string options = std::string("size=") + size;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return "mount -t tmpfs -o " + options + " refused: " + std::strerror(errno);
    mounts_.push_back(dir);
    return {};
  }
  // The share goes away: the folder it was mounted at stays, empty.
  std::string unmount(const fs::path& dir) {
    if (::umount2(dir.c_str(), MNT_DETACH) != 0) return std::string("umount refused: ") + std::strerror(errno);
    std::erase(mounts_, dir);
    return {};
  }
  std::string make_read_only(const fs::path& dir) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("bind mount refused: ") + std::strerror(errno);
    mounts_.push_back(dir);
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return std::string("read-only remount refused: ") + std::strerror(errno);
    return {};
  }

  void start_recording() {
    t0_ = Clock::now();
    auto started = recording::begin_recording(env_);
    begun_s_ = now_s();
    ASSERT_TRUE(started.ok()) << started.error().text;
    ASSERT_EQ(started->captured_app, "Teams");
    started_ = *started;
  }
  double now_s() const { return std::chrono::duration<double>(Clock::now() - t0_).count(); }
  void sleep_until_s(double at) { std::this_thread::sleep_until(t0_ + std::chrono::duration<double>(at)); }

  void play(const std::string& sink, const char* file) {
    players_.push_back(spawn({"paplay", "-d", sink, (root_ / file).string()}));
  }
  void wait_players() {
    for (pid_t p : players_)
      if (p > 0) waitpid(p, nullptr, 0);
    players_.clear();
  }
  // The other side into `call_sink`, then the user into `mic_sink` (one after the other, so that a turn of
  // each side begins after the other's: the transcript joins neighbouring turns of one side); when it began.
  double speak(const std::string& call_sink, const std::string& mic_sink) {
    double at = now_s();
    play(call_sink, kOtherSide);
    wait_players();
    play(mic_sink, kUserSide);
    wait_players();
    return at;
  }

  void stop() {
    stop_asked_s_ = now_s();
    auto stopped = recording::finish_recording(env_);
    stopped_s_ = now_s();
    ASSERT_TRUE(stopped.ok()) << stopped.error().text;
    EXPECT_TRUE(stopped->failures.empty()) << stopped->failures.front().thread_name << ": "
                                           << stopped->failures.front().error;
  }

  // The body of "process-recording": the raw tracks are read before the pipeline removes them.
  void process(recording::RecordingInfo info, const std::optional<std::string>& moved_from,
               const recording::SaveLocation& started_in) {
    handed_s_ = now_s();
    handed_info_ = info;
    mic_ = read_track(info.you_file);
    if (info.call_audio_file) call_ = read_track(*info.call_audio_file);
    handed_flag_ = true;
    handed_signal_.set_value();
    if (before_processing_) before_processing_();
    process_recording_with(app_, info, deps_, moved_from, started_in);
    processed_promise_.set_value();
  }
  void wait_processed() {
    ASSERT_EQ(handed_.wait_for(30s), std::future_status::ready) << "nothing was handed to the processing";
    if (processed_.wait_for(300s) != std::future_status::ready) {
      ADD_FAILURE() << "processing did not finish";
      std::abort();
    }
  }

  // Both tracks truthful, as long as each other and as the recording ran. The tracks' clock starts inside
  // begin_recording (after the meeting application was looked for) and stops inside the stop, before it
  // joins the captures and waits for the calendar: so the time ran is known only between bounds, which a
  // loaded machine widens. The recording ended between `ended_from_s` and `ended_by_s`.
  void expect_aligned_tracks(double ended_from_s, double ended_by_s) {
    expect_truthful(mic_, "mic.wav");
    expect_truthful(call_, "call.wav");
    EXPECT_NEAR(static_cast<double>(mic_.samples.size()), static_cast<double>(call_.samples.size()), kAlignedSamples)
        << "mic.wav " << mic_.seconds() << " s, call.wav " << call_.seconds() << " s";
    std::printf("started by %.2f s, ended between %.2f and %.2f s; mic.wav %.2f s, call.wav %.2f s\n", begun_s_,
                ended_from_s, ended_by_s, mic_.seconds(), call_.seconds());
    const double shortest = ended_from_s - begun_s_ - kRanMargin, longest = ended_by_s + kRanMargin;
    for (const auto* t : {&mic_, &call_}) {
      EXPECT_GE(t->seconds(), shortest) << (t == &mic_ ? "mic.wav" : "call.wav") << ": started by " << begun_s_
                                        << " s, ended from " << ended_from_s << " s";
      EXPECT_LE(t->seconds(), longest) << (t == &mic_ ? "mic.wav" : "call.wav") << ": ended by " << ended_by_s << " s";
    }
  }

  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (const auto& e : app_.events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  json finished() {
    auto all = events("processing-finished");
    return all.empty() ? json() : all.back();
  }
  // The folder the page was told holds the processed recording.
  fs::path processed_folder() {
    json f = finished();
    return f.is_object() && f["folder"].is_string() ? fs::path(f["folder"].get<std::string>()) : fs::path();
  }
  std::vector<transcription::TurnRow> rows() {
    return transcription::turn_rows(transcription::testing::read_file(processed_folder() / "transcript.md"));
  }
  // The transcript's turns of `label` that begin in [from_s, to_s).
  int turns(const std::string& label, double from_s, double to_s = 1e9) {
    int n = 0;
    for (const auto& r : rows()) {
      double at = seconds_of(r.at);
      n += r.label == label && at + 1 > from_s && at < to_s;
    }
    return n;
  }
  void expect_both_sides(double from_s, double to_s, const char* when) {
    EXPECT_GE(turns("You", from_s, to_s), 1) << "no turn of the user " << when << "\n" << transcript();
    EXPECT_GE(turns("Other person", from_s, to_s), 1) << "no turn of the other side " << when << "\n" << transcript();
  }
  std::string transcript() { return transcription::testing::read_file(processed_folder() / "transcript.md"); }

  std::vector<Notice> notices() {
    std::vector<Notice> out;
    for (const json& p : events("recording-track-notice")) {
      Notice n{p.value("thread", ""), p.value("track", ""), p.value("text", ""), std::nullopt};
      if (p.contains("missed_seconds") && p["missed_seconds"].is_number()) n.missed_seconds = p["missed_seconds"];
      out.push_back(std::move(n));
    }
    return out;
  }
  // What one thread told the page during the recording, in order.
  std::vector<std::string> live_notices(const std::string& thread) {
    std::vector<std::string> out;
    for (const auto& n : notices())
      if (n.thread == thread && !n.missed_seconds) out.push_back(n.text);
    return out;
  }
  std::optional<Notice> missed_notice(const std::string& thread) {
    for (const auto& n : notices())
      if (n.thread == thread && n.missed_seconds) return n;
    return std::nullopt;
  }
  std::string track_of(const std::string& thread) {
    return thread == "mic-capture" ? started_.you_file : started_.call_audio_file.value_or("");
  }

  fs::path root_ = make_root();
  shell::FakeShell app_{root_};
  std::optional<audio::testing::PulseServer> server_;
  recording::RecordingState state_;
  std::unique_ptr<audio::AudioSystem> audio_;
  desktop::FakeWindowList windows_;
  recording::RecordingSettings settings_;
  recording::RecordingEnv env_;
  PipelineDeps deps_;
  std::optional<recording::testing::StandInTeams> teams_;
  std::vector<pid_t> players_;
  std::vector<fs::path> mounts_;
  std::function<void()> before_processing_;  // runs on "process-recording" once the tracks were read

  Clock::time_point t0_;
  recording::RecordingInfo started_;
  double begun_s_ = 0, stop_asked_s_ = 0, stopped_s_ = 0, handed_s_ = 0;
  std::optional<recording::RecordingInfo> handed_info_;
  Track mic_, call_;
  std::atomic<bool> handed_flag_{false};
  std::promise<void> handed_signal_, processed_promise_;
  std::future<void> handed_ = handed_signal_.get_future(), processed_ = processed_promise_.get_future();
};

// ---- The devices: changed, gone and back -----------------------------------------------------------------

void add_headset(CaptureFaults&) {
  ASSERT_EQ(recording::testing::run({"pactl", "load-module", "module-null-sink", "sink_name=vheadset", "rate=48000",
                                     "channels=2", "sink_properties=device.description=Virtual_Headset"}),
            0);
  ASSERT_EQ(recording::testing::run({"pactl", "set-default-sink", "vheadset"}), 0);
}
void add_second_microphone(CaptureFaults&) {
  ASSERT_EQ(recording::testing::run({"pactl", "load-module", "module-null-sink", "sink_name=micfeed2", "rate=48000",
                                     "channels=1", "sink_properties=device.description=Mic_Feed_2"}),
            0);
  ASSERT_EQ(recording::testing::run({"pactl", "load-module", "module-remap-source", "source_name=vmic2",
                                     "master=micfeed2.monitor", "channels=1",
                                     "source_properties=device.description=Headset_Mic"}),
            0);
  ASSERT_EQ(recording::testing::run({"pactl", "set-default-source", "vmic2"}), 0);
}
void kill_server(CaptureFaults& t) { t.kill_server(); }
void restart_server(CaptureFaults& t) { t.restart_server(); }
void unplug_microphone(CaptureFaults&) {
  ASSERT_EQ(recording::testing::run({"pactl", "unload-module", "module-remap-source"}), 0);
}
void plug_microphone_back(CaptureFaults&) {
  ASSERT_EQ(recording::testing::run({"pactl", "load-module", "module-remap-source", "source_name=vmic",
                                     "master=micfeed.monitor", "channels=1",
                                     "source_properties=device.description=Virtual_Mic"}),
            0);
  ASSERT_EQ(recording::testing::run({"pactl", "set-default-source", "vmic"}), 0);
}

struct DeviceCase {
  const char* name;
  bool stream_restore;  // the server remembers streams' devices, as on a desktop
  void (*fault)(CaptureFaults&);
  void (*mend)(CaptureFaults&);  // 3 s after the fault; none: the change stays
  const char* call_sink_after;
  const char* mic_sink_after;
  std::vector<std::string> mic_notices, call_notices;  // sent during the recording, in order
  bool mic_gap, call_gap;                              // reported at the stop as time not recorded
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceFault : public CaptureFaults, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceFault, BothSidesAreRecordedAfterIt) {
  const DeviceCase& c = GetParam();
  start_server(c.stream_restore);
  start_recording();
  if (HasFatalFailure()) return;
  sleep_until_s(0.5);
  speak("vspeaker", "micfeed");
  const double fault_s = now_s();
  c.fault(*this);
  if (HasFatalFailure()) return;
  double back_s = fault_s;
  if (c.mend) {
    // Said while the device is gone: lost, and never heard through a monitor instead of the microphone.
    play("vspeaker", kOtherSide);
    play("micfeed", kUserSide);
    sleep_until_s(fault_s + 3);
    back_s = now_s();
    c.mend(*this);
    wait_players();
    if (HasFatalFailure()) return;
  }
  std::this_thread::sleep_for(1500ms);  // the capture follows within a second or two
  const double after_s = speak(c.call_sink_after, c.mic_sink_after);
  std::this_thread::sleep_for(500ms);
  stop();
  wait_processed();
  if (HasFatalFailure()) return;

  expect_aligned_tracks(stop_asked_s_, stopped_s_);
  EXPECT_GT(mic_.peak(after_s, 1e9), kLoud) << "mic.wav holds no sound after the fault";
  EXPECT_GT(call_.peak(after_s, 1e9), kLoud) << "call.wav holds no sound after the fault";
  if (c.mic_gap) EXPECT_LT(mic_.peak(fault_s + 0.25, back_s), kLoud) << "mic.wav is not silent in the gap";
  if (c.call_gap) EXPECT_LT(call_.peak(fault_s + 0.25, back_s), kLoud) << "call.wav is not silent in the gap";
  EXPECT_EQ(finished()["transcript_ok"], true) << finished().dump();
  expect_both_sides(0, fault_s, "before the fault");
  expect_both_sides(fault_s, 1e9, "after the fault");

  for (const auto& n : notices())
    std::printf("%s: %s%s\n", n.thread.c_str(), n.text.c_str(),
                n.missed_seconds ? (" (" + std::to_string(*n.missed_seconds) + " s)").c_str() : "");
  EXPECT_TRUE(events("recording-track-error").empty());
  EXPECT_EQ(live_notices("mic-capture"), c.mic_notices);
  EXPECT_EQ(live_notices("system-capture"), c.call_notices);
  for (const auto& n : notices()) EXPECT_EQ(n.track, track_of(n.thread)) << n.text;
  for (const auto& [thread, gap, label] : {std::tuple{"mic-capture", c.mic_gap, "Microphone: "},
                                           std::tuple{"system-capture", c.call_gap, "Call audio: "}}) {
    auto missed = missed_notice(thread);
    if (!gap) {
      EXPECT_FALSE(missed) << thread << " reported a gap: " << missed->text;
      continue;
    }
    ASSERT_TRUE(missed) << thread << ": no time-not-recorded notice at the stop";
    EXPECT_GE(*missed->missed_seconds, 2.5) << missed->text;
    EXPECT_LE(*missed->missed_seconds, 5.5) << missed->text;
    EXPECT_TRUE(missed->text.starts_with(label) && missed->text.ends_with(" s not recorded")) << missed->text;
  }
}

// The changes of default run on a server that remembers streams' devices, as on a desktop, where the server's
// own choice for a new stream must not win over the current default; the losses on the plain test setup.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceFault,
    ::testing::Values(
        DeviceCase{"DefaultOutputChanged", true, add_headset, nullptr, "vheadset", "micfeed", {}, {}, false, false},
        DeviceCase{"DefaultMicrophoneChanged", true, add_second_microphone, nullptr, "vspeaker", "micfeed2", {}, {},
                   false, false},
        DeviceCase{"MicrophoneUnpluggedAndBack", false, unplug_microphone, plug_microphone_back, "vspeaker", "micfeed",
                   {kMicGone, kMicBack}, {}, true, false},
        DeviceCase{"ServerKilledAndRestarted", false, kill_server, restart_server, "vspeaker", "micfeed",
                   {kServerGone, kMicBack}, {kServerGone, kCallBack}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The tracks' disk fills up ------------------------------------------------------------------------------

struct DiskCase {
  const char* name;
  uint64_t leave;  // bytes left free by the filler; 0: none
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class TracksDiskFills : public CaptureFaults, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(TracksDiskFills, RecordingEndsByItselfAndIsTranscribed) {
  start_server(false);
  if (std::string why = mount_tmpfs(app_.local_data_dir(), "64m"); !why.empty()) GTEST_SKIP() << why;
  start_recording();
  if (HasFatalFailure()) return;
  sleep_until_s(0.5);
  speak("vspeaker", "micfeed");
  const double fault_s = now_s();
  fill(app_.local_data_dir(), GetParam().leave);
  const uint64_t left = free_bytes(app_.local_data_dir());
  bool ended = handed_.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the recording went on with " << left / 1024 << " KiB free on the tracks' disk";
  if (!ended) stop();
  wait_processed();
  if (HasFatalFailure()) return;

  const double ended_s = ended ? handed_s_ : stopped_s_;
  std::printf("filled at %.1f s (%llu KiB left)\n", fault_s, static_cast<unsigned long long>(left / 1024));
  // What was recorded before the disk filled stays; the end comes after the filling, by the stop's hand-over.
  expect_aligned_tracks(fault_s, ended_s);
  EXPECT_EQ(finished()["transcript_ok"], true) << finished().dump();
  expect_both_sides(0, fault_s, "recorded before the disk filled");

  std::optional<size_t> told, ended_told;
  const auto all = app_.events();
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& e = all[i];
    if (!told && e.name == "recording-track-notice" && e.payload.value("text", "") == kDiskFull) told = i;
    if (!ended_told && e.name == "recording-state" && e.payload["recording"] == false) {
      ended_told = i;
      ASSERT_TRUE(e.payload["info"].is_object()) << e.text;
      EXPECT_EQ(e.payload["info"]["you_file"], started_.you_file);
    }
  }
  EXPECT_TRUE(told) << "no notice \"" << kDiskFull << "\"";
  ASSERT_TRUE(ended_told) << "no recording-state with recording false";
  if (told) EXPECT_LT(*told, *ended_told) << "the page was told the recording ended before why";
  EXPECT_FALSE(recording::current_recording_info(state_)) << "still recording";
}

INSTANTIATE_TEST_SUITE_P(Disk, TracksDiskFills,
                         ::testing::Values(DiskCase{"BelowTheLowWaterMark", 40 * kMiB}, DiskCase{"ToTheLastByte", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFaults, StartIsRefusedWithLittleSpaceForTheTracks) {
  start_server(false);
  if (std::string why = mount_tmpfs(app_.local_data_dir(), "64m"); !why.empty()) GTEST_SKIP() << why;
  fill(app_.local_data_dir(), 40 * kMiB);
  auto started = recording::begin_recording(env_);
  ASSERT_FALSE(started.ok()) << "started with " << free_bytes(app_.local_data_dir()) / kMiB << " MiB free";
  EXPECT_EQ(started.error().text, kDiskFull);
  EXPECT_TRUE(events("recording-state").empty());
  EXPECT_FALSE(recording::current_recording_info(state_));
}

// ---- The save folder: full at the stop, removed, read-only or unmounted -----------------------------------

enum class SaveFault {
  kFullAtStop,
  kRemoved,           // the save location itself, its parent left
  kOwnFolderRemoved,  // only the recording's folder
  kReadOnly,
  kUnmounted,                  // the save location is a share's mount point: an empty local folder is left
  kUnmountedBeforeProcessing,  // the same after the stop, before the recording is processed
};

struct SaveCase {
  const char* name;
  SaveFault fault;
  bool moved;  // to "Recordings" in the local data folder
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveFolderFault : public CaptureFaults, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveFolderFault, RecordingIsProcessedIntoAFolderThatHoldsIt) {
  const SaveCase& c = GetParam();
  const fs::path save = root_ / "save";
  const bool share = c.fault == SaveFault::kUnmounted || c.fault == SaveFault::kUnmountedBeforeProcessing;
  start_server(false);
  if (c.fault == SaveFault::kFullAtStop || share)
    if (std::string why = mount_tmpfs(save, "8m"); !why.empty()) GTEST_SKIP() << why;
  if (c.fault == SaveFault::kUnmountedBeforeProcessing)
    before_processing_ = [this, save] { EXPECT_EQ(unmount(save), ""); };
  start_recording();
  if (HasFatalFailure()) return;
  sleep_until_s(0.5);
  speak("vspeaker", "micfeed");
  const double fault_s = now_s();
  switch (c.fault) {
    case SaveFault::kFullAtStop:
      fill(save, 0);
      break;
    case SaveFault::kRemoved:
      fs::remove_all(save);
      break;
    case SaveFault::kOwnFolderRemoved:
      fs::remove_all(started_.folder);
      break;
    case SaveFault::kReadOnly:
      if (std::string why = make_read_only(save); !why.empty()) GTEST_SKIP() << why;
      break;
    case SaveFault::kUnmounted:
      if (std::string why = unmount(save); !why.empty()) GTEST_SKIP() << why;
      break;
    case SaveFault::kUnmountedBeforeProcessing:
      break;
  }
  std::this_thread::sleep_for(500ms);
  speak("vspeaker", "micfeed");
  std::this_thread::sleep_for(500ms);
  stop();
  wait_processed();
  if (HasFatalFailure()) return;

  expect_aligned_tracks(stop_asked_s_, stopped_s_);
  const json f = finished();
  const fs::path folder = processed_folder();
  ASSERT_FALSE(folder.empty()) << f.dump();
  EXPECT_EQ(f["transcript_ok"], true) << f.dump();
  if (c.moved) {
    EXPECT_EQ(folder, app_.local_data_dir() / "Recordings" / fs::path(started_.folder).filename()) << f.dump();
    EXPECT_EQ(f.value("moved_from", ""), started_.folder) << f.dump();
  } else {
    EXPECT_EQ(folder, fs::path(started_.folder)) << f.dump();
    EXPECT_FALSE(f.contains("moved_from")) << f.dump();
  }
  for (const char* file : {"transcript.md", "recording.wav", "meeting.json", "meeting-info.txt"})
    EXPECT_TRUE(fs::exists(folder / file)) << file << " is not in " << folder;
  EXPECT_FALSE(fs::exists(folder / "transcript-error.txt")) << transcription::testing::read_file(folder / "transcript-error.txt");
  // Nothing is made where the save location was, nor hidden under the share's mount point.
  if (c.fault == SaveFault::kRemoved) EXPECT_FALSE(fs::exists(save)) << "the save location was made again";
  if (share) EXPECT_TRUE(fs::is_empty(save)) << "the recording was saved under the mount point of the share";
  auto states = events("recording-state");
  ASSERT_FALSE(states.empty());
  const fs::path stopped_in = c.fault == SaveFault::kUnmountedBeforeProcessing ? fs::path(started_.folder) : folder;
  EXPECT_EQ(states.back()["info"]["folder"], stopped_in.string()) << "the stop named another folder";
  expect_both_sides(0, fault_s, "before the fault");
  expect_both_sides(fault_s, 1e9, "after the fault");
}

INSTANTIATE_TEST_SUITE_P(
    Save, SaveFolderFault,
    ::testing::Values(SaveCase{"FullAtTheStop", SaveFault::kFullAtStop, true},
                      SaveCase{"SaveLocationRemovedDuringTheRecording", SaveFault::kRemoved, true},
                      SaveCase{"OwnFolderRemovedDuringTheRecording", SaveFault::kOwnFolderRemoved, false},
                      SaveCase{"ReadOnlyDuringTheRecording", SaveFault::kReadOnly, true},
                      SaveCase{"ShareUnmountedDuringTheRecording", SaveFault::kUnmounted, true},
                      SaveCase{"ShareUnmountedBeforeTheProcessing", SaveFault::kUnmountedBeforeProcessing, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlavine::summaries
