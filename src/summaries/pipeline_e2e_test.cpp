// From stop to summary: a meeting recorded by begin_recording / finish_recording on the audio server of
// scripts/test-env.sh (a stand-in Teams, a copy of pacat named teams-for-linux, holds the microphone;
// espeak-ng speech is played into the speaker "vspeaker" and the microphone feed "micfeed"), handed by the
// stop to the real pipeline: real transcription by whisper-cli on the tiny random model with the Silero
// voice detection, then the summary in each privacy mode (the note, the tiny chat model, a provider
// stand-in on 127.0.0.1), with the real settings store and keyring.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "core/settings.h"
#include "platform/audio/audio.h"
#include "platform/desktop/desktop.h"
#include "platform/http/testing/stub_server.h"
#include "platform/shell/fake_shell.h"
#include "recording/detection.h"
#include "recording/session.h"
#include "recording/testing/processes.h"
#include "summaries/keys.h"
#include "summaries/pipeline_internal.h"
#include "transcription/speakers.h"
#include "transcription/transcription.h"
#include "transcription/wav.h"

extern char** environ;

namespace parlavine::summaries {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
const fs::path kFixtures = PARLAVINE_FIXTURES_DIR;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using recording::testing::end_process;
using recording::testing::run;
using recording::testing::spawn;

struct ModeRow {
  PrivacyMode mode;
  const char* name;
};
constexpr ModeRow kModes[] = {{PrivacyMode::local, "local"},
                              {PrivacyMode::local_llm, "local_llm"},
                              {PrivacyMode::byo_api, "byo_api"}};

// One recording of each mode: the stopped one itself, the others copies of it made before anything ran.
struct ModeRun {
  recording::RecordingInfo info;
  uint64_t mic_frames = 0, call_frames = 0;
};

class StopToSummary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/test-env.sh";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-env.sh (real keyring)";
    fs::create_directories(root_ / "bin");
    fs::create_directories(app_.data_dir());
    audio_ = audio::make_pulse_audio_system("parlavine-e2e-test");
    env_.shell = &app_;
    env_.state = &state_;
    env_.audio = audio_.get();
    env_.windows = &windows_;
    env_.load_settings = [this]() -> Result<recording::RecordingSettings> {
      return recording::RecordingSettings{(root_ / "saved").string(), {}, true};
    };
    env_.process_recording = [this](recording::RecordingInfo info, std::optional<std::string>,
                                    recording::SaveLocation) {
      process_every_mode(std::move(info));
    };

    deps_ = default_pipeline_deps();
    // The speech engine's files are the fixtures (the published ones are fetched by size, which the tiny
    // model can't have); the settings come from the real store as in transcribe_recording.
    deps_.transcribe = [](shell::Shell& app, const recording::RecordingInfo& info,
                          const fs::path& folder) -> Result<const LanguageRow*> {
      PV_TRY(Settings settings, load_settings(app));
      transcription::SpeechEnginePaths paths{kFixtures / "whisper-tiny-random.bin", kFixtures / "ggml-silero-vad.bin",
                                             fs::path(PARLAVINE_BIN_DIR) / "whisper-engine" / "whisper-cli", {}};
      return transcription::transcribe_with(app, settings, paths, info, folder);
    };
    deps_.ensure_summary_model = [](shell::Shell&) -> Result<fs::path> { return kFixtures / "chat-tiny-random.gguf"; };
    // The tiny model's 16-wide heads can't hold Q8_0 caches; everything else is the summary context.
    deps_.context_settings = [](std::int32_t threads) {
      ContextSettings s = summary_context_settings(threads);
      s.type_k.reset();
      s.type_v.reset();
      return s;
    };
    deps_.zoho_is_connected = [] { return false; };
  }
  void TearDown() override {
    teams_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start_stand_in_teams() {
    teams_.emplace(root_ / "bin");
    ASSERT_TRUE(teams_->on_microphone(audio_.get())) << "the stand-in Teams is not seen on the microphone";
  }

  // The body of "process-recording": copies of the stopped recording for the other modes, then the
  // pipeline once per mode with that mode saved in the settings.
  void process_every_mode(recording::RecordingInfo stopped) {
    handed_ = stopped;
    const fs::path folder = stopped.folder, tracks = fs::path(stopped.you_file).parent_path();
    for (const auto& row : kModes) {
      ModeRun r;
      r.info = stopped;
      if (row.mode != kModes[0].mode) {
        fs::path f = folder.parent_path() / (folder.filename().string() + " " + row.name);
        fs::path t = app_.data_dir() / "tracks" / (std::string(row.name) + ".tracks");
        fs::copy(folder, f, fs::copy_options::recursive);
        fs::copy(tracks, t, fs::copy_options::recursive);
        r.info.folder = f.string();
        r.info.you_file = (t / "mic.wav").string();
        r.info.call_audio_file = (t / "call.wav").string();
      }
      r.mic_frames = transcription::WavReader::open(r.info.you_file).value().frames();
      r.call_frames = transcription::WavReader::open(*r.info.call_audio_file).value().frames();
      runs_.push_back(std::move(r));
    }
    for (size_t i = 0; i < std::size(kModes); ++i) {
      Settings s = settings_;
      s.privacy_mode = kModes[i].mode;
      if (auto saved = persist_settings(app_, s); !saved) setup_error_ += saved.error().text;
      process_recording_with(app_, runs_[i].info, deps_);
    }
    processed_.set_value();
  }

  // "stage" for processing-status, the event name otherwise.
  std::vector<std::string> sequence() {
    std::vector<std::string> out;
    for (auto& e : app_.events())
      out.push_back(e.name == "processing-status" ? std::string(e.payload["stage"]) : e.name);
    return out;
  }

  fs::path root_ = fs::temp_directory_path() / ("pv-e2e-" + std::to_string(getpid()));
  shell::FakeShell app_{root_};
  recording::RecordingState state_;
  std::unique_ptr<audio::AudioSystem> audio_;
  desktop::FakeWindowList windows_;
  recording::RecordingEnv env_;
  PipelineDeps deps_;
  Settings settings_ = default_settings();
  std::optional<recording::testing::StandInTeams> teams_;
  std::optional<recording::RecordingInfo> handed_;
  std::vector<ModeRun> runs_;
  std::string setup_error_;
  std::promise<void> processed_;
};

TEST_F(StopToSummary, EveryPrivacyModeFromOneRecording) {
  http::testing::StubServer provider(root_ / "provider", false);
  const std::string reply = "## Key Points\n- The candidate meets us tomorrow at ten.";
  const json answer = {{"choices", json::array({{{"message", {{"content", reply}}}}})}};
  provider.set_routes({{"/v1/chat/completions", json::array({{{"status", 200}, {"body", answer.dump()}}})}});
  settings_.byok_provider = ByokProvider::openai_compatible;
  settings_.byok_model = "local-model";
  settings_.byok_base_url = provider.base_url() + "/v1";
  ASSERT_TRUE(clear_byok_key(ByokProvider::openai_compatible).ok());

  start_stand_in_teams();
  const auto before_start = std::chrono::steady_clock::now();
  auto started = recording::begin_recording(env_);
  ASSERT_TRUE(started.ok()) << started.error().text;
  ASSERT_EQ(started->captured_app, "Teams");
  const auto t0 = std::chrono::steady_clock::now();
  // Each clip has 0.5 s of silence before its sentence: the other side, then the user.
  struct Play {
    std::chrono::milliseconds at;
    const char* sink;
    const char* file;
  } plays[] = {{1000ms, "vspeaker", "speech-en.wav"}, {7000ms, "micfeed", "speech-fr.wav"}};
  for (const auto& p : plays) {
    std::this_thread::sleep_until(t0 + p.at);
    ASSERT_EQ(run({"/usr/bin/paplay", "-d", p.sink, (kFixtures / p.file).string()}), 0) << p.file;
  }
  std::this_thread::sleep_until(t0 + 13s);
  auto stopped = recording::finish_recording(env_);
  const double recorded_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - before_start).count();
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  EXPECT_TRUE(stopped->failures.empty());
  teams_.reset();

  // The stop hands the record to "process-recording"; the tiny models take a while on one thread.
  auto done = processed_.get_future();
  if (done.wait_for(300s) != std::future_status::ready) {
    ADD_FAILURE() << "processing did not finish";
    std::abort();  // the processing thread still uses this test's members
  }
  ASSERT_EQ(setup_error_, "");
  ASSERT_TRUE(handed_);
  EXPECT_EQ(*handed_, stopped->info);
  const recording::RecordingInfo& info = stopped->info;
  EXPECT_EQ(info.call_kind, "MS Teams");
  EXPECT_EQ(read_file(fs::path(info.folder) / "meeting-info.txt"), "Call: MS Teams");
  // Each track as long as the recording ran (about 13 s).
  EXPECT_NEAR(static_cast<double>(runs_[0].mic_frames), recorded_s * 16000, 8000.0);
  EXPECT_NEAR(static_cast<double>(runs_[0].call_frames), recorded_s * 16000, 8000.0);

  EXPECT_EQ(sequence(), (std::vector<std::string>{"recording-state", "recording-state",
                                                  // local
                                                  "done", "processing-finished",
                                                  // local_llm
                                                  "checking_summary_model", "summarizing", "done", "processing-finished",
                                                  // byo_api
                                                  "summarizing", "done", "processing-finished"}));
  std::vector<json> finished;
  for (auto& e : app_.events())
    if (e.name == "processing-finished") finished.push_back(e.payload);
  ASSERT_EQ(finished.size(), std::size(kModes));

  const std::string header = "# MS Teams\n\n**Call:** MS Teams  \n**Participants:** You, Other person  \n**Recorded:** " +
                             info.started + "\n\n---\n\n";
  for (size_t i = 0; i < std::size(kModes); ++i) {
    SCOPED_TRACE(kModes[i].name);
    const ModeRun& r = runs_[i];
    const fs::path folder = r.info.folder;
    EXPECT_EQ(finished[i], (json{{"folder", r.info.folder}, {"transcript_ok", true}, {"summary_ok", true}}));
    EXPECT_EQ(read_file(folder / "meeting.json"), recording::pretty_recording_info(r.info));
    const std::string transcript = read_file(folder / "transcript.md");
    EXPECT_EQ(transcript.rfind(header, 0), 0u) << transcript;
    for (const auto& t : transcription::turn_rows(transcript)) EXPECT_TRUE(t.label == "You" || t.label == "Other person");
    auto mix = transcription::WavReader::open(folder / "recording.wav");
    ASSERT_TRUE(mix.ok()) << mix.error().text;
    EXPECT_EQ(mix->frames(), std::max(r.mic_frames, r.call_frames));
    EXPECT_FALSE(fs::exists(fs::path(r.info.you_file).parent_path())) << "raw tracks left behind";
    EXPECT_FALSE(fs::exists(folder / "transcript-error.txt")) << read_file(folder / "transcript-error.txt");
    EXPECT_FALSE(fs::exists(folder / "summary-error.txt")) << read_file(folder / "summary-error.txt");
    const std::string summary = read_file(folder / "summary.md");
    switch (kModes[i].mode) {
      case PrivacyMode::local:
        EXPECT_EQ(summary, kLocalModeNote);
        break;
      case PrivacyMode::local_llm:
        EXPECT_TRUE(fs::exists(folder / "summary.md"));
        break;
      case PrivacyMode::byo_api: {
        EXPECT_EQ(summary, reply);
        auto log = provider.requests();
        ASSERT_EQ(log.size(), 1u);
        json body = json::parse(std::string(log[0]["body"]));
        EXPECT_EQ(body["model"], "local-model");
        std::string sent;
        for (const auto& m : body["messages"]) sent += m["content"].get<std::string>();
        EXPECT_NE(sent.find(transcript), std::string::npos) << "the transcript was not sent whole";
        break;
      }
    }
  }
  std::printf("transcript of the recording:\n%s\n", read_file(fs::path(info.folder) / "transcript.md").c_str());
}

}  // namespace
}  // namespace parlavine::summaries
