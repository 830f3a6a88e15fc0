#include "models/download.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "models/download_internal.h"
#include "platform/http/testing/stub_server.h"
#include "platform/shell/fake_shell.h"

namespace parlavine::models {
namespace {

namespace fs = std::filesystem;
using http::testing::StubServer;
using json = nlohmann::json;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

void write_file(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Counts the body pieces that reach the downloader, so progress pacing can be checked exactly.
class CountingClient final : public http::Client {
 public:
  CountingClient(std::unique_ptr<http::Client> inner, int& pieces) : inner_(std::move(inner)), pieces_(pieces) {}
  http::Outcome<http::Response> send(const http::Request& r) override { return inner_->send(r); }
  http::Outcome<http::ResponseHead> stream(const http::Request& r, http::StreamSink& sink) override {
    http::StreamSink counting{sink.on_head, [&](std::string_view piece) {
                                ++pieces_;
                                return sink.on_body(piece);
                              }};
    return inner_->stream(r, counting);
  }

 private:
  std::unique_ptr<http::Client> inner_;
  int& pieces_;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pv-dl-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "models");
    server_ = std::make_unique<StubServer>(root_ / "server", true);
    good_ = random_bytes(3'000'000, 1);
    write_file(root_ / "good.bin", good_);
    write_file(root_ / "bad.bin", random_bytes(3'000'000, 2));
    auto digest = file_sha256(root_ / "good.bin");
    ASSERT_TRUE(digest.ok());
    model_ = {"tiny-model.bin", server_->base_url() + "/hub/tiny-model.bin", good_.size(), *digest};
    env_.now = [this] {
      clock_ += std::chrono::milliseconds(101);
      return clock_;
    };
    env_.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d.count()); };
    env_.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    env_.make_client = [this](const http::ClientOptions& o) -> Result<std::unique_ptr<http::Client>> {
      http::ClientOptions with_ca = o;
      with_ca.ca_file = server_->ca_file();
      auto c = http::make_client(with_ca);
      if (!c) return c.take_error();
      return std::unique_ptr<http::Client>(new CountingClient(std::move(*c), pieces_));
    };
    env_.mirror_base = server_->base_url();
  }

  Result<void> run() { return download_model_with(app_, model_, target(), "downloading_summary_model", env_); }
  fs::path target() const { return root_ / "models/tiny-model.bin"; }
  std::vector<json> progress_events() {
    std::vector<json> out;
    for (auto& e : app_.events())
      if (e.name == "processing-status") out.push_back(e.payload);
    return out;
  }

  fs::path root_;
  std::unique_ptr<StubServer> server_;
  shell::FakeShell app_{"/tmp/pv-dl-shell"};
  std::string good_;
  ModelFile model_;
  DownloadEnv env_;
  std::chrono::steady_clock::time_point clock_{};
  std::vector<long> sleeps_;
  int pieces_ = 0;
};

TEST_F(DownloadTest, RightSizedFileIsUsedWithoutRequestWrongSizedIsReplaced) {
  write_file(target(), std::string(good_.size(), 'z'));  // right size, any content
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(server_->requests().empty());

  write_file(target(), "short");
  server_->set_routes({{"/models/tiny-model.bin", {{{"file", (root_ / "good.bin").string()}, {"range", true}}}}});
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(read_file(target()), good_);
  EXPECT_FALSE(fs::exists(partial_path(target())));
}

TEST_F(DownloadTest, ResumesAfterDroppedConnectionWithRangeAndNoWait) {
  std::string file = (root_ / "good.bin").string();
  server_->set_routes({{"/models/tiny-model.bin",
                        {{{"file", file}, {"range", true}, {"drop_after", 1'000'000}},
                         {{"file", file}, {"range", true}}}}});
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(read_file(target()), good_);
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0]["headers"].contains("range"));
  EXPECT_EQ(log[1]["headers"]["range"], "bytes=1000000-");
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(DownloadTest, ProgressIsSpacedByMoreThan200ms) {
  server_->set_routes({{"/models/tiny-model.bin", {{{"file", (root_ / "good.bin").string()}}}}});
  ASSERT_TRUE(run().ok());
  auto events = progress_events();
  // The clock moves 101 ms per reading: one reading at the head, one per piece, so every second piece
  // reports, and none in the first 200 ms.
  ASSERT_GE(pieces_, 2);
  EXPECT_EQ(events.size(), static_cast<std::size_t>(pieces_ / 2));
  for (auto& e : events) {
    EXPECT_EQ(e["stage"], "downloading_summary_model");
    EXPECT_TRUE(e["progress"].is_number());
    std::string d = e["detail"];
    EXPECT_TRUE(d.ends_with(" MB / 3 MB")) << d;
  }
  EXPECT_FALSE(download_progress().has_value());
}

TEST_F(DownloadTest, NoLengthGivesMegabytesOnlyAndNullProgress) {
  server_->set_routes({{"/models/tiny-model.bin", {{{"file", (root_ / "good.bin").string()}, {"no_length", true}}}}});
  ASSERT_TRUE(run().ok());
  auto events = progress_events();
  ASSERT_FALSE(events.empty());
  for (auto& e : events) {
    EXPECT_TRUE(e["progress"].is_null());
    EXPECT_EQ(std::string(e["detail"]).find('/'), std::string::npos);
  }
}

TEST_F(DownloadTest, BadDigestOnMirrorFallsBackToHubFromZero) {
  server_->set_routes({{"/models/tiny-model.bin", {{{"file", (root_ / "bad.bin").string()}, {"range", true}}}},
                       {"/hub/tiny-model.bin", {{{"file", (root_ / "good.bin").string()}, {"range", true}}}}});
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(read_file(target()), good_);
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["path"], "/hub/tiny-model.bin");
  EXPECT_FALSE(log[1]["headers"].contains("range"));

  // Damaged at both: the last error names it, and nothing damaged is left as the model.
  fs::remove(target());
  server_->set_routes({{"/models/tiny-model.bin", {{{"file", (root_ / "bad.bin").string()}}}},
                       {"/hub/tiny-model.bin", {{{"file", (root_ / "bad.bin").string()}}}}});
  r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Couldn't download the AI model tiny-model.bin: the downloaded file was damaged");
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(partial_path(target())));
}

TEST_F(DownloadTest, FourFailuresWithoutGrowthGiveASourceUp) {
  server_->set_routes({{"/models/tiny-model.bin", {{{"status", 503}}}}, {"/hub/tiny-model.bin", {{{"status", 503}}}}});
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "Couldn't download the AI model tiny-model.bin: Download failed: the server answered 503 Service "
            "Unavailable. Check the internet connection and try again.");
  EXPECT_EQ(sleeps_, (std::vector<long>{3000, 6000, 9000, 3000, 6000, 9000}));
  EXPECT_EQ(server_->requests().size(), 8u);
}

TEST_F(DownloadTest, RangeAnsweredWithOkRestartsAndEndless416IsBounded) {
  write_file(partial_path(target()), good_.substr(0, 500'000));
  server_->set_routes({{"/models/tiny-model.bin", {{{"file", (root_ / "good.bin").string()}}}}});  // ignores Range
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(read_file(target()), good_);

  fs::remove(target());
  write_file(partial_path(target()), good_);  // as long as the model: a conforming server answers 416
  server_->set_routes({{"/models/tiny-model.bin", {{{"file", (root_ / "good.bin").string()}, {"range", true}}}}});
  server_->clear_requests();
  ASSERT_TRUE(run().ok());
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[1]["headers"].contains("range"));

  fs::remove(target());
  write_file(partial_path(target()), "x");
  server_->set_routes({{"/models/tiny-model.bin", {{{"status", 416}}}}, {"/hub/tiny-model.bin", {{{"status", 416}}}}});
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("416 Range Not Satisfiable"), std::string::npos) << r.error().text;
}

TEST_F(DownloadTest, FreeSpaceCheckedBefore) {
  model_.size_bytes = 2'497'281'120;
  env_.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(1'200'000'000); };
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "Not enough free disk space: the AI model needs 3.0 GB and this computer has 1.2 GB free.              "
            "Free up some space and open YAVO Parlavine again; it carries on by itself.");
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(not_enough_space_text(497'281'120 + 500'000'000, 900'000'000).substr(0, 56),
            "Not enough free disk space: the AI model needs 1.0 GB an");
}

// A models folder that fills up mid-transfer (a real 1 MB file system, root only): the not-enough-space
// text at once, no retry and no second source; the partial file stays for the next call to resume.
TEST_F(DownloadTest, DiskFullDuringTransferStopsWithTheSpaceText) {
  ASSERT_EQ(::geteuid(), 0u) << "mount tests need root";
  fs::path models = root_ / "models";
  ASSERT_EQ(::mount("tmpfs", models.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{models};
  int free_calls = 0;
  env_.free_space = [&](const fs::path&) {
    // The check before the transfer is skipped; afterwards the volume reports 0.3 GB.
    return ++free_calls == 1 ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>(300'000'000);
  };
  std::string file = (root_ / "good.bin").string();
  server_->set_routes({{"/models/tiny-model.bin", {{{"file", file}, {"range", true}}}},
                       {"/hub/tiny-model.bin", {{{"file", file}, {"range", true}}}}});
  auto r = run();
  ASSERT_FALSE(r.ok());
  auto partial = partial_path(target());
  ASSERT_TRUE(fs::exists(partial));
  auto kept = fs::file_size(partial);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, good_.size());
  EXPECT_EQ(r.error().text, not_enough_space_text(good_.size() - kept + 500'000'000, 300'000'000));
  EXPECT_EQ(r.error().text.substr(0, 88),
            "Not enough free disk space: the AI model needs 0.5 GB and this computer has 0.3 GB free.");
  EXPECT_EQ(read_file(partial), good_.substr(0, kept));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_FALSE(download_progress().has_value());
}

TEST_F(DownloadTest, TwoCallersMakeOneTransfer) {
  server_->set_routes({{"/models/tiny-model.bin", {{{"file", (root_ / "good.bin").string()}, {"delay_ms", 300}}}}});
  Result<void> a = make_error("unset"), b = make_error("unset");
  std::thread t1([&] { a = run(); });
  std::thread t2([&] { b = run(); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a.ok());
  EXPECT_TRUE(b.ok());
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST(DownloadPaths, PartialReplacesExtension) {
  EXPECT_EQ(partial_path("/m/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"), "/m/Qwen3-4B-Instruct-2507-Q4_K_M.download");
}

}  // namespace
}  // namespace parlavine::models
