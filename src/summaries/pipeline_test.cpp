// The processing pipeline over real recording folders, the real settings store, the real keyring (run under
// scripts/test-env.sh), the tiny chat model and a local provider stand-in; the transcription and the
// applicant-tracking connector are stand-ins that behave as their callers rely on.
#include "summaries/pipeline.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ats/commands.h"
#include "ats/push_status.h"
#include "ats/testing/stand_ins.h"
#include "ats/zoho.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "models/status.h"
#include "platform/http/testing/stub_server.h"
#include "platform/shell/fake_shell.h"
#include "summaries/byok.h"
#include "summaries/keys.h"
#include "summaries/local_llm.h"
#include "summaries/pipeline_internal.h"

namespace parlavine::summaries {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool clear_key_for_test(ByokProvider p) { return clear_byok_key(p).ok(); }

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PARLAVINE_THREADS", "1", 1);
    root_ = fs::temp_directory_path() / ("pv-pipe-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    app_ = std::make_unique<shell::FakeShell>(root_);
    app_->create_window({.label = "main"});
    fs::create_directories(app_->data_dir());
    info_ = make_info("2025-03-14 09.05 AM Teams call");
    settings_ = default_settings();
    settings_.save_location = (root_ / "saved").string();
    settings_.privacy_mode = PrivacyMode::local;
    save();

    deps_ = default_pipeline_deps();
    deps_.transcribe = [this](shell::Shell& app, const recording::RecordingInfo& info,
                              const fs::path& folder) -> Result<const LanguageRow*> {
      models::emit_status(app, "checking_transcription_model", "Checking speech model\xE2\x80\xA6");
      models::emit_status(app, "transcribing", "Transcribing\xE2\x80\xA6");
      if (transcribe_hook_) transcribe_hook_(info);
      transcribed_in_.push_back(folder);
      if (!transcription_error_.empty()) return make_error(transcription_error_);
      std::ofstream out(folder / "transcript.md");
      out << "# Transcript\n\n**[00:01] You:** We agreed on Monday.\n";
      if (!out.flush()) return make_error("No such file or directory (os error 2)");
      return &kLanguages[0];
    };
    deps_.ensure_summary_model = [](shell::Shell&) -> Result<fs::path> {
      return fs::path(PARLAVINE_FIXTURES_DIR "/chat-tiny-random.gguf");
    };
    deps_.zoho_is_connected = [this] { return zoho_connected_; };
    deps_.push_and_report = [this](shell::Shell& app, const std::string& folder) {
      pushes_.push_back(folder);
      app.emit("ats-status", json{{"folder", folder}, {"state", "sent"}, {"detail", "Sent"}});
    };
  }

  recording::RecordingInfo make_info(const std::string& name) {
    recording::RecordingInfo info;
    info.folder = (root_ / "saved" / name).string();
    fs::path tracks = app_->data_dir() / "tracks" / (name + ".tracks");
    fs::create_directories(info.folder);
    fs::create_directories(tracks);
    std::ofstream(tracks / "mic.wav") << "RIFF";
    info.you_file = (tracks / "mic.wav").string();
    info.captured_app = "Teams";
    info.meeting_attendees = {"Ann Lee", "Bo"};
    info.call_kind = "MS Teams";
    info.started = "2025-03-14 09.05 AM";
    return info;
  }

  void save() { ASSERT_TRUE(persist_settings(*app_, settings_).ok()); }
  void run(const recording::RecordingInfo& info) { process_recording_with(*app_, info, deps_); }
  void run() { run(info_); }

  // "stage" for processing-status, the event name otherwise.
  std::vector<std::string> sequence() {
    std::vector<std::string> out;
    for (auto& e : app_->events())
      out.push_back(e.name == "processing-status" ? std::string(e.payload["stage"]) : e.name);
    return out;
  }
  json last(const std::string& name) {
    json found;
    for (auto& e : app_->events())
      if (e.name == name) found = e.payload;
    return found;
  }
  fs::path folder() const { return info_.folder; }

  fs::path root_;
  std::unique_ptr<shell::FakeShell> app_;
  recording::RecordingInfo info_;
  Settings settings_;
  PipelineDeps deps_;
  std::string transcription_error_;
  std::function<void(const recording::RecordingInfo&)> transcribe_hook_;
  std::vector<fs::path> transcribed_in_;
  bool zoho_connected_ = false;
  std::vector<std::string> pushes_;
};

TEST_F(PipelineTest, LocalModeWritesTheNoteAndRemovesTheTracks) {
  run();
  EXPECT_EQ(sequence(), (std::vector<std::string>{"checking_transcription_model", "transcribing", "done",
                                                  "processing-finished"}));
  EXPECT_EQ(last("processing-finished"), (json{{"folder", info_.folder}, {"transcript_ok", true}, {"summary_ok", true}}));
  std::string note = read_file(folder() / "summary.md");
  EXPECT_EQ(note.size(), 207u);
  EXPECT_EQ(note, kLocalModeNote);
  EXPECT_EQ(read_file(folder() / "meeting.json"), recording::pretty_recording_info(info_));
  EXPECT_FALSE(fs::exists(fs::path(info_.you_file).parent_path()));
  EXPECT_EQ(app_->calls().back(), "attention main");

  // Without the main window: no flash, the run ends normally.
  app_->close_window("main");
  auto second = make_info("second");
  run(second);
  EXPECT_EQ(app_->calls().back(), "close main");
}

TEST_F(PipelineTest, FailedTranscriptionKeepsTracksAndStillFinishes) {
  transcription_error_ = "whisper-cli failed: exit 3";
  zoho_connected_ = true;
  run();
  EXPECT_EQ(read_file(folder() / "transcript-error.txt"), "whisper-cli failed: exit 3");
  EXPECT_FALSE(fs::exists(folder() / "summary.md"));
  EXPECT_FALSE(fs::exists(folder() / "summary-error.txt"));
  EXPECT_TRUE(fs::exists(info_.you_file));
  EXPECT_EQ(sequence(), (std::vector<std::string>{"checking_transcription_model", "transcribing", "done",
                                                  "processing-finished"}));
  EXPECT_EQ(last("processing-finished")["transcript_ok"], false);
  EXPECT_EQ(last("processing-finished")["summary_ok"], false);
}

TEST_F(PipelineTest, HandOffOnlyWhenChosenConnectedAndWithACandidate) {
  settings_.ats_provider = "zoho_recruit";
  save();
  zoho_connected_ = true;
  info_.candidate_email = "ann@example.com";
  info_.looks_like_candidate_meeting = true;
  run();
  EXPECT_EQ(sequence(), (std::vector<std::string>{"checking_transcription_model", "transcribing", "sending_to_zoho",
                                                  "ats-status", "done", "processing-finished"}));
  EXPECT_EQ(pushes_, std::vector<std::string>{info_.folder});

  app_ = std::make_unique<shell::FakeShell>(root_);
  auto ask = make_info("ask");
  ask.candidate_email = "bo@example.com";
  run(ask);
  EXPECT_EQ(last("ats-status"), (json{{"folder", ask.folder},
                                      {"state", "ask"},
                                      {"detail", "Send this meeting's summary and transcript to bo@example.com in Zoho Recruit?"}}));

  app_ = std::make_unique<shell::FakeShell>(root_);
  auto no_email = make_info("no-email");
  no_email.looks_like_candidate_meeting = true;
  run(no_email);
  auto empty_email = make_info("empty-email");
  empty_email.candidate_email = "";
  empty_email.looks_like_candidate_meeting = true;
  run(empty_email);
  zoho_connected_ = false;
  auto not_connected = make_info("not-connected");
  not_connected.candidate_email = "c@example.com";
  run(not_connected);
  EXPECT_TRUE(last("ats-status").is_null());
  EXPECT_EQ(pushes_.size(), 1u);
}

// The real connector against the stand-ins: an interview is filed at once; a meeting that may not be one
// is only offered, and filed when the user says yes.
TEST_F(PipelineTest, AnInterviewIsFiledInZohoRecruitAndAnOtherMeetingIsOffered) {
  http::testing::StubServer server(root_ / "stub", true);
  ats::set_zoho_hosts(ats::testing::stand_in_hosts(server));
  ats::clear_zoho_token();
  server.set_routes(ats::testing::filing_routes());
  auto auth = credential_entry(ats::kAuthTarget).value();
  ASSERT_TRUE(write_secret_text(auth, ats::stored_auth_text({"R-P", server.base_url()})).ok());
  deps_ = default_pipeline_deps();
  deps_.transcribe = [](shell::Shell&, const recording::RecordingInfo&, const fs::path& folder)
      -> Result<const LanguageRow*> {
    std::ofstream(folder / "transcript.md") << "**[00:01] You:** Welcome.\n";
    return &kLanguages[0];
  };
  settings_.ats_provider = "zoho_recruit";
  save();
  info_.candidate_email = "jane+x@example.com";
  info_.meeting_subject = "Backend role";
  info_.looks_like_candidate_meeting = true;
  run();

  std::vector<std::string> seen;
  for (const auto& r : server.requests())
    seen.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /api/zoho/refresh",
                                            "GET /recruit/v2/Candidates/search?email=jane%2Bx%40example.com",
                                            "POST /recruit/v2/Notes", "POST /recruit/v2/Candidates/c1/Attachments"}));
  EXPECT_EQ(server.requests().at(2)["body"],
            std::string("{\"data\":[{\"Note_Content\":\"") + kLocalModeNote +
                "\\n\\nFull transcript attached. Recorded with YAVO Parlavine.\",\"Note_Title\":\"Interview notes "
                "\xE2\x80\x94 Backend role\",\"Parent_Id\":\"c1\",\"se_module\":\"Candidates\"}]}");
  EXPECT_NE(server.requests().at(3)["body"].get<std::string>().find("filename=\"Transcript 2025-03-14.txt\""),
            std::string::npos);
  auto status = ats::read_push_status(info_.folder);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "sent");
  EXPECT_EQ(status->note_id, "n1");
  EXPECT_EQ(status->attachment_id, "a1");
  EXPECT_EQ(sequence(), (std::vector<std::string>{"sending_to_zoho", "ats-status", "done", "processing-finished"}));
  EXPECT_EQ(last("ats-status"), (json{{"folder", info_.folder}, {"state", "sent"},
                                      {"detail", "Summary and transcript added to Jane Doe in Zoho Recruit."}}));

  server.clear_requests();
  auto ask = make_info("2025-03-15 10.00 AM Teams call");
  ask.candidate_email = "jane+x@example.com";
  run(ask);
  EXPECT_EQ(last("ats-status")["state"], "ask");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(fs::path(ask.folder) / "zoho.json"));
  auto answer = ats::push_to_zoho(*app_, ask.folder);
  EXPECT_EQ((*answer)["state"], "sent");
  EXPECT_EQ(server.requests().size(), 3u) << "the cached token serves the second push";

  (void)remove_secret(auth);
  ats::set_zoho_hosts(ats::default_zoho_hosts());
  ats::clear_zoho_token();
}

TEST_F(PipelineTest, SummaryWriteFailureBecomesTheSummaryError) {
  fs::create_directories(folder() / "summary.md");  // a folder in the way
  settings_.ats_provider = "zoho_recruit";
  save();
  zoho_connected_ = true;
  info_.candidate_email = "ann@example.com";
  run();
  EXPECT_EQ(read_file(folder() / "summary-error.txt"), "Is a directory (os error 21)");
  EXPECT_EQ(last("processing-finished")["summary_ok"], false);
  EXPECT_EQ(last("ats-status")["state"], "ask");  // the hand-off still runs
}

// The recording's folder gone when the recording is processed: made again in its save folder; a save folder
// that is gone or can't take it gives way to "Recordings" in the local data folder and the event says so; an
// error file that can't be written is never pointed at, its text travels in the event instead.
TEST_F(PipelineTest, TheSaveFolderIsMadeAgainOrGivesWayToTheLocalFolder) {
  const fs::path fallback = app_->local_data_dir() / "Recordings" / folder().filename();
  // Removed before the run and during the transcription.
  fs::remove_all(folder());
  run();
  EXPECT_EQ(last("processing-finished"), (json{{"folder", info_.folder}, {"transcript_ok", true}, {"summary_ok", true}}));
  EXPECT_TRUE(fs::exists(folder() / "transcript.md"));
  EXPECT_EQ(read_file(folder() / "summary.md"), kLocalModeNote);
  EXPECT_EQ(read_file(folder() / "meeting-info.txt"), "Call: MS Teams");

  auto second = make_info("second");
  transcribe_hook_ = [&](const recording::RecordingInfo&) {
    if (transcribed_in_.size() == 1) fs::remove_all(second.folder);
  };
  run(second);
  EXPECT_EQ(transcribed_in_.size(), 3u);  // the first run once, this one again in the folder made afresh
  EXPECT_TRUE(fs::exists(fs::path(second.folder) / "transcript.md"));
  EXPECT_EQ(last("processing-finished")["transcript_ok"], true);
  transcribe_hook_ = nullptr;

  // A file where the save folder should be: the recording goes to the local folder.
  auto third = make_info("2025-03-14 09.05 AM Teams call");
  fs::remove_all(root_ / "saved");
  std::ofstream(root_ / "saved") << "not a folder";
  run(third);
  EXPECT_EQ(last("processing-finished"),
            (json{{"folder", fallback.string()}, {"transcript_ok", true}, {"summary_ok", true},
                  {"moved_from", third.folder}}));
  EXPECT_EQ(read_file(fallback / "summary.md"), kLocalModeNote);
  EXPECT_TRUE(fs::exists(fallback / "transcript.md"));
  EXPECT_NE(read_file(fallback / "meeting.json").find(fallback.string()), std::string::npos);

  // Neither folder takes files and the transcription fails: no error file is pointed at.
  transcription_error_ = "whisper-cli failed: exit 3";
  fs::remove_all(root_ / "saved");
  auto fourth = make_info("fourth");
  fs::remove_all(root_ / "saved");
  std::ofstream(root_ / "saved") << "not a folder";
  fs::remove_all(app_->local_data_dir() / "Recordings");
  std::ofstream(app_->local_data_dir() / "Recordings") << "not a folder";
  run(fourth);
  json finished = last("processing-finished");
  EXPECT_EQ(finished["folder"], fourth.folder);
  EXPECT_EQ(finished["transcript_ok"], false);
  EXPECT_EQ(finished["transcript_error"], "whisper-cli failed: exit 3");
  EXPECT_EQ(finished["audio_folder"], fs::path(fourth.you_file).parent_path().string());
  EXPECT_TRUE(fs::exists(fourth.you_file));  // the raw tracks stay
}

TEST_F(PipelineTest, SecondRunIsQueuedAndBothFinishInOrder) {
  std::mutex mu;
  std::condition_variable cv;
  bool first_inside = false, release = false;
  transcribe_hook_ = [&](const recording::RecordingInfo& info) {
    if (info.folder != info_.folder) return;
    std::unique_lock<std::mutex> l(mu);
    first_inside = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  auto second = make_info("second");
  std::thread a([&] { run(); });
  {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return first_inside; });
  }
  std::thread b([&] { run(second); });
  // Wait until the second run has said it is queued, then let the first go on.
  auto queued = [&] {
    auto seq = sequence();
    return std::find(seq.begin(), seq.end(), "queued") != seq.end();
  };
  for (int i = 0; i < 500 && !queued(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(queued());
  EXPECT_TRUE(processing_pending());  // the updater waits for this
  EXPECT_FALSE(fs::exists(fs::path(second.folder) / "meeting.json"));
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  a.join();
  b.join();
  std::vector<std::string> finished_folders;
  for (auto& e : app_->events())
    if (e.name == "processing-finished") finished_folders.push_back(e.payload["folder"]);
  EXPECT_EQ(finished_folders, (std::vector<std::string>{info_.folder, second.folder}));
  EXPECT_FALSE(processing_pending());
  auto seq = sequence();
  EXPECT_EQ(seq[2], "queued");
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "done"), 2);
  EXPECT_TRUE(fs::exists(fs::path(second.folder) / "summary.md"));
}

TEST_F(PipelineTest, AnAbnormalRunLeavesTheLockFree) {
  transcribe_hook_ = [](const recording::RecordingInfo&) { throw std::runtime_error("boom"); };
  run();
  EXPECT_EQ(last("processing-finished")["transcript_ok"], false);
  EXPECT_FALSE(processing_pending());
  transcribe_hook_ = nullptr;
  app_ = std::make_unique<shell::FakeShell>(root_);
  auto next = make_info("next");
  run(next);
  auto seq = sequence();
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "queued"), 0);
  EXPECT_EQ(last("processing-finished")["summary_ok"], true);
}

TEST_F(PipelineTest, ProviderSummaryThroughALocalStandIn) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-env.sh (real keyring)";
  http::testing::StubServer server(root_ / "server", false);
  server.set_routes({{"/v1/chat/completions",
                      json::array({{{"status", 200},
                                    {"body", R"({"choices":[{"message":{"content":"## Key Points\n- Monday"}}]})"}}})}});
  settings_.privacy_mode = PrivacyMode::byo_api;
  settings_.byok_provider = ByokProvider::openai_compatible;
  settings_.byok_model = "local-model";
  settings_.byok_base_url = server.base_url() + "/v1";
  save();
  ASSERT_TRUE(clear_key_for_test(ByokProvider::openai_compatible));
  run();
  EXPECT_EQ(read_file(folder() / "summary.md"), "## Key Points\n- Monday");
  EXPECT_EQ(sequence(), (std::vector<std::string>{"checking_transcription_model", "transcribing", "summarizing", "done",
                                                  "processing-finished"}));
  EXPECT_EQ(app_->events()[2].payload["detail"],
            "Summarizing with 127.0.0.1 (transcript sent to 127.0.0.1)\xE2\x80\xA6");
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(std::string(log[0]["body"]).find("We agreed on Monday."), std::string::npos);
  EXPECT_FALSE(log[0]["headers"].contains("authorization"));
}

TEST_F(PipelineTest, MissingProviderKeyIsASummaryErrorAndNothingIsFiled) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-env.sh (real keyring)";
  ASSERT_TRUE(clear_key_for_test(ByokProvider::anthropic));
  settings_.privacy_mode = PrivacyMode::byo_api;
  settings_.byok_provider = ByokProvider::anthropic;
  settings_.ats_provider = "zoho_recruit";
  save();
  zoho_connected_ = true;
  info_.candidate_email = "ann@example.com";
  info_.looks_like_candidate_meeting = true;
  run();
  EXPECT_FALSE(fs::exists(folder() / "summary.md"));
  EXPECT_EQ(read_file(folder() / "summary-error.txt"), no_key_text("Anthropic"));
  EXPECT_EQ(sequence(), (std::vector<std::string>{"checking_transcription_model", "transcribing", "done",
                                                  "processing-finished"}));
  EXPECT_EQ(last("processing-finished")["summary_ok"], false);
  EXPECT_TRUE(pushes_.empty());
}

TEST_F(PipelineTest, LocalModelSummaryAndABusyBackend) {
  settings_.privacy_mode = PrivacyMode::local_llm;
  save();
  // The tiny model's 16-wide heads can't hold Q8_0 caches; everything else is the summary context.
  deps_.context_settings = [](std::int32_t threads) {
    ContextSettings s = summary_context_settings(threads);
    s.type_k.reset();
    s.type_v.reset();
    return s;
  };
  {
    auto rewrite = acquire_backend();  // a dictation rewrite holding the model
    ASSERT_TRUE(rewrite.ok());
    deps_.backend_wait = std::chrono::milliseconds(200);
    run();
    EXPECT_EQ(read_file(folder() / "summary-error.txt"), "BackendAlreadyInitialized");
  }
  app_ = std::make_unique<shell::FakeShell>(root_);
  auto second = make_info("second");
  run(second);
  EXPECT_TRUE(fs::exists(fs::path(second.folder) / "summary.md"))
      << read_file(fs::path(second.folder) / "summary-error.txt");
  EXPECT_EQ(sequence(), (std::vector<std::string>{"checking_transcription_model", "transcribing",
                                                  "checking_summary_model", "summarizing", "done",
                                                  "processing-finished"}));
  EXPECT_EQ(app_->events()[3].payload["detail"], "Summarizing\xE2\x80\xA6");
  EXPECT_EQ(last("processing-finished")["summary_ok"], true);
}

}  // namespace
}  // namespace parlavine::summaries
