// Test fixture of the connector's network parts: a TLS stand-in for the sign-in relay, the accounts server
// and the Recruit API (all on one StubServer), the connector pointed at it, an in-memory keyring, and a
// recording folder with meeting.json, summary.md and transcript.md. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ats/tokens.h"
#include "ats/zoho.h"
#include "ats/zoho_hosts.h"
#include "base/testing/temp_files.h"
#include "core/credentials.h"
#include "core/recording_info.h"
#include "platform/http/testing/stub_server.h"
#include "platform/keyring/fake_keyring.h"
#include "platform/net/testing/loopback_client.h"

namespace parlavine::ats::testing {

using nlohmann::json;

// The connector's addresses on `server`: relay at /api/zoho, accounts and Recruit on the server itself.
inline ZohoHosts stand_in_hosts(const http::testing::StubServer& server) {
  ZohoHosts hosts = default_zoho_hosts();
  hosts.relay = server.base_url() + "/api/zoho";
  hosts.default_accounts_server = server.base_url();
  hosts.accounts_hosts.push_back("127.0.0.1");
  hosts.recruit_api_base = server.base_url() + "/recruit/v2";
  hosts.ca_file = server.ca_file();
  return hosts;
}

inline json reply(int status, const std::string& body) { return {{"status", status}, {"body", body}}; }
inline json created(const std::string& id) {
  return reply(201, R"({"data":[{"code":"SUCCESS","details":{"id":")" + id + R"("}}]})");
}
// Routes of a push that files note `note` and attachment `attachment` on candidate c1 (Jane Doe).
inline json filing_routes(const std::string& note = "n1", const std::string& attachment = "a1") {
  return {{"/api/zoho/refresh", {reply(200, R"({"access_token":"AT-1","expires_in":3600})")}},
          {"/recruit/v2/Candidates/search",
           {reply(200, R"({"data":[{"id":"c1","First_Name":"Jane","Last_Name":"Doe","Email":"j@example.com"}]})")}},
          {"POST /recruit/v2/Notes", {created(note)}},
          {"POST /recruit/v2/Candidates/c1/Attachments", {created(attachment)}},
          {"DELETE /recruit/v2/Notes", {reply(200, "{}")}},
          {"DELETE /recruit/v2/Candidates/c1/Attachments/a1", {reply(200, "{}")}}};
}

// A browser that the sign-in's opener starts: it asks the listener for an icon first, then sends the
// redirect that `redirect` makes of the relay's state. open() records the address; join() waits for the
// browser and keeps the answers.
class StandInBrowser {
 public:
  explicit StandInBrowser(std::function<std::string(const std::string& state)> redirect)
      : redirect_(std::move(redirect)) {}
  ~StandInBrowser() { join(); }
  Result<void> open(const std::string& url) {
    opened = url;
    std::smatch m;
    if (!std::regex_search(url, m, std::regex(R"(/start\?port=(\d+)&state=([0-9a-f]{32})$)")))
      return make_error("unexpected address");
    const int port = std::stoi(m[1]);
    const std::string state = m[2];
    thread_ = std::thread([this, port, state] {
      icon_answer = net::testing::browse_loopback(static_cast<std::uint16_t>(port), "/favicon.ico");
      page = net::testing::browse_loopback(static_cast<std::uint16_t>(port), redirect_(state));
    });
    return {};
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string opened, icon_answer, page;

 private:
  std::function<std::string(const std::string&)> redirect_;
  std::thread thread_;
};

class ZohoStandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    set_credential_keyring(keyring_);
    clear_zoho_token();
    set_zoho_hosts(stand_in_hosts(server_));
    std::filesystem::create_directories(folder_);
    write_meeting("jane+x@example.com", "Backend role");
    std::ofstream(folder_ / "summary.md") << "## Summary\n**Strong** candidate\n";
    std::ofstream(folder_ / "transcript.md") << "**You:** Hello \xE2\x80\x94 welcome\n";
  }
  void TearDown() override {
    set_zoho_hosts(default_zoho_hosts());
    set_credential_keyring(nullptr);
    clear_zoho_token();
  }

  void put(const char* target, const std::string& text) {
    ASSERT_TRUE(write_secret_text(credential_entry(target).value(), text).ok());
  }
  std::optional<std::string> get(const char* target) {
    auto text = read_secret_text(credential_entry(target).value());
    if (!text.ok()) return std::nullopt;
    return text.value();
  }
  // A sign-in at the stand-in's accounts server (or one of the earlier method when `with_server` is false).
  void sign_in(bool with_server = true) {
    put(kAuthTarget, with_server ? stored_auth_text({"R-1", server_.base_url()}) : stored_auth_text({"R-1", {}}));
  }
  void write_meeting(std::optional<std::string> email, std::optional<std::string> subject = std::nullopt) {
    recording::RecordingInfo info;
    info.folder = folder_.string();
    info.you_file = (folder_ / "mic.wav").string();
    info.call_kind = "MS Teams";
    info.candidate_email = std::move(email);
    info.meeting_subject = std::move(subject);
    info.looks_like_candidate_meeting = true;
    std::ofstream(folder_ / "meeting.json", std::ios::trunc) << recording::pretty_recording_info(info);
  }

  json filing_routes(const std::string& note = "n1", const std::string& attachment = "a1") {
    return testing::filing_routes(note, attachment);
  }
  // "METHOD path?query" of every request the stand-in saw.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }

  parlavine::testing::TempDir dir_{"zoho"};
  http::testing::StubServer server_{dir_.path / "stub", true};
  std::shared_ptr<keyring::FakeKeyring> keyring_ = std::make_shared<keyring::FakeKeyring>();
  std::filesystem::path folder_ = dir_.path / "2025-03-14 09.05 AM Teams call";
};

}  // namespace parlavine::ats::testing
