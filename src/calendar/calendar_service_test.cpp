// The calendar against TLS stand-ins of the identity platform and Graph, with an in-memory keyring (and
// keyrings that fail) and a fixed clock.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/testing/temp_files.h"
#include "calendar/calendar.h"
#include "calendar/calendar_commands.h"
#include "calendar/clock.h"
#include "calendar/endpoints.h"
#include "calendar/reminders.h"
#include "calendar/sign_in.h"
#include "calendar/testing/browser.h"
#include "calendar/token_endpoint.h"
#include "core/credentials.h"
#include "core/recording_info.h"
#include "platform/http/testing/stub_server.h"
#include "platform/keyring/fake_keyring.h"
#include "platform/net/testing/loopback_client.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"

namespace parlavine::calendar {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1741082400;  // 2025-03-04T10:00:00Z

// Fails the writes of one target while armed, then works again.
class FlakyKeyring final : public keyring::Keyring {
 public:
  keyring::Answer<std::optional<keyring::Secret>> read(std::string_view s, std::string_view t) override {
    return inner.read(s, t);
  }
  keyring::Answer<bool> write(std::string_view s, std::string_view t, const keyring::Secret& secret) override {
    if (failing_writes > 0 && t == fail_target) {
      --failing_writes;
      return {std::nullopt, {true, "Cannot create an item in a locked collection"}};
    }
    return inner.write(s, t, secret);
  }
  keyring::Answer<bool> remove(std::string_view s, std::string_view t) override { return inner.remove(s, t); }

  keyring::FakeKeyring inner;
  std::string fail_target;
  int failing_writes = 0;
};

std::string token_body(const std::string& access, std::optional<std::string> refresh, int expires_in = 3600) {
  json j = {{"token_type", "Bearer"}, {"access_token", access}, {"expires_in", expires_in}};
  if (refresh) j["refresh_token"] = *refresh;
  return j.dump();
}

class CalendarService : public ::testing::Test {
 protected:
  void SetUp() override {
    store::forget_open_stores_for_tests();
    set_credential_keyring(keyring_);
    set_calendar_endpoints({server_.base_url(), server_.base_url(), "client-1", server_.ca_file()});
    set_calendar_clock({[this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_)); },
                        [this] { return steady_; }});
    delete_calendar_tokens();  // also ends any refresh pause of an earlier test
  }
  void TearDown() override {
    delete_calendar_tokens();
    set_credential_keyring(nullptr);
    set_calendar_clock({});
    set_calendar_endpoints(default_calendar_endpoints());
    store::forget_open_stores_for_tests();
  }
  void store_tokens(std::int64_t expires_at, std::string refresh = "r1") {
    ASSERT_TRUE(save_calendar_tokens({"a1", std::move(refresh), expires_at, "client-1", "common"}).ok());
  }
  std::optional<StoredTokens> stored() { return read_saved_calendar_tokens(); }
  // The target of piece `i` of the generation the next save writes.
  static std::string next_piece(std::uint64_t i) {
    return calendar_piece_target(read_calendar_piece_index().generation == 1 ? 2 : 1, i);
  }
  std::vector<json> requests_to(const std::string& path) {
    std::vector<json> out;
    for (auto& r : server_.requests())
      if (r["path"].get<std::string>().rfind(path, 0) == 0) out.push_back(r);
    return out;
  }

  testing::TempDir tmp_{"calendar-service"};
  shell::FakeShell shell_{tmp_.path};
  http::testing::StubServer server_{tmp_.path / "stub", true};
  std::shared_ptr<FlakyKeyring> keyring_ = std::make_shared<FlakyKeyring>();
  std::int64_t now_ = kNow;
  std::chrono::steady_clock::time_point steady_{};
};

TEST_F(CalendarService, TokenEndpointAnswers) {
  const std::string error_body = R"({"error":"invalid_grant","error_description":"AADSTS70000: bad"})";
  server_.set_routes({{"/common/oauth2/v2.0/token", {{{"status", 400}, {"body", error_body}},
                                                     {{"status", 500}, {"body", ""}},
                                                     {{"status", 200}, {"body", R"({"access_token":"x"})"}},
                                                     {{"status", 200}, {"body", token_body("x", "y")}}}},
                      {"/a%20b%2Fc/oauth2/v2.0/token", {{{"status", 200}, {"body", token_body("t", std::nullopt)}}}}});
  const std::vector<http::Header> fields = {{"client_id", "c"}, {"scope", kCalendarScope}};
  EXPECT_EQ(request_microsoft_token("common", fields).error().text, "Microsoft sign-in failed: " + error_body);
  EXPECT_EQ(request_microsoft_token("common", fields).error().text, "Microsoft sign-in failed: ");
  EXPECT_EQ(request_microsoft_token("common", fields).error().text, "error decoding response body");
  auto ok = request_microsoft_token("common", fields);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->refresh_token, "y");
  EXPECT_EQ(ok->expires_in, 3600);
  EXPECT_TRUE(request_microsoft_token("a b/c", fields).ok());
  auto sent = requests_to("/common/");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["body"], "client_id=c&scope=offline_access+Calendars.Read+User.Read");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/x-www-form-urlencoded");

  set_calendar_endpoints({"https://127.0.0.1:1", server_.base_url(), "c", server_.ca_file()});
  EXPECT_EQ(request_microsoft_token("common", fields).error().text.rfind(
                "error sending request for url (https://127.0.0.1:1/common/oauth2/v2.0/token): ", 0),
            0u);
}

TEST_F(CalendarService, NotConnectedSendsNothing) {
  EXPECT_EQ(valid_calendar_token().error().text, "Calendar not connected");
  EXPECT_EQ(calendar_status(shell_), nullptr);
  EXPECT_EQ(current_calendar_meeting().error().text, "Calendar not connected");
  EXPECT_EQ(fetch_upcoming_meetings(shell_).error().text, "Calendar not connected");
  // A count without its pieces, or pieces that are not a record, read as not connected too.
  ASSERT_TRUE(write_secret_text(credential_entry("calendar-microsoft").value(), "3").ok());
  ASSERT_TRUE(write_secret_bytes(credential_entry("calendar-microsoft-0").value(), {'{'}).ok());
  EXPECT_EQ(valid_calendar_token().error().text, "Calendar not connected");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CalendarService, ExpiredTokenIsRefreshedWithTheFormBody) {
  server_.set_routes({{"/common/oauth2/v2.0/token", {{{"body", token_body("a2", std::nullopt, 7200)}},
                                                     {{"body", token_body("a3", "r3")}}}}});
  store_tokens(kNow + 1);
  EXPECT_EQ(valid_calendar_token().value(), "a1") << "one second before expiry";
  store_tokens(kNow);
  EXPECT_EQ(valid_calendar_token().value(), "a2") << "expired at the current second";
  auto sent = requests_to("/common/oauth2/v2.0/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"],
            "client_id=client-1&scope=offline_access+Calendars.Read+User.Read&refresh_token=r1&grant_type=refresh_token");
  auto kept = stored();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->refresh_token, "r1") << "an answer without a refresh token keeps the old one";
  EXPECT_EQ(kept->expires_at, kNow + 7200 - 60);
  now_ = kept->expires_at;
  EXPECT_EQ(valid_calendar_token().value(), "a3");
  EXPECT_EQ(stored()->refresh_token, "r3");
}

TEST_F(CalendarService, AFailedSaveKeepsTheNewTokensForTheNextCall) {
  server_.set_routes({{"/common/oauth2/v2.0/token", {{{"body", token_body("a2", "r2")}}}}});
  store_tokens(kNow);
  keyring_->fail_target = next_piece(0);
  keyring_->failing_writes = 1;
  EXPECT_EQ(valid_calendar_token().value(), "a2");
  // The keyring still holds the old record; this run uses the new one and saves it on the next use.
  EXPECT_EQ(stored()->access_token, "a1");
  EXPECT_EQ(valid_calendar_token().value(), "a2");
  EXPECT_EQ(requests_to("/common/").size(), 1u) << "no second refresh";
  auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->access_token, "a2");
  EXPECT_EQ(saved->refresh_token, "r2");
}

TEST_F(CalendarService, SavesCutTheRecordIntoPiecesAndFailuresSayWhy) {
  StoredTokens big{std::string(4600, 'a'), "r", kNow + 100, "client-1", "common"};
  ASSERT_TRUE(save_calendar_tokens(big).ok());
  EXPECT_EQ(read_calendar_piece_count(), 2u);
  big.access_token.clear();  // 4801 bytes of JSON with the rest of the record
  big.access_token = std::string(4801 - stored_tokens_json(big).size(), 'b');
  ASSERT_EQ(stored_tokens_json(big).size(), 4801u);
  ASSERT_TRUE(save_calendar_tokens(big).ok());
  EXPECT_EQ(read_calendar_piece_count(), 3u);
  const PieceIndex three = read_calendar_piece_index();
  EXPECT_EQ(read_secret_bytes(credential_entry(calendar_piece_target(three.generation, 2)).value()).value().size(), 1u);
  EXPECT_EQ(valid_calendar_token().value(), big.access_token);
  big.access_token = "small";
  ASSERT_TRUE(save_calendar_tokens(big).ok());
  EXPECT_EQ(keyring_->inner.size(), 2u) << "the count and one piece: the earlier pieces are removed";
  EXPECT_NE(read_calendar_piece_index().generation, three.generation);

  keyring_->fail_target = next_piece(1);
  keyring_->failing_writes = 1;
  big.access_token = std::string(3000, 'c');
  EXPECT_EQ(save_calendar_tokens(big).error().text,
            "Couldn't save the calendar sign-in: Couldn't access platform storage: "
            "Cannot create an item in a locked collection");
  EXPECT_EQ(valid_calendar_token().value(), big.access_token) << "kept in memory, then saved";
  EXPECT_EQ(stored()->access_token, big.access_token);
}

TEST_F(CalendarService, AfterASaveThatFailsPartWayARestartReadsTheOldRecordOrTheNewOne) {
  // A record of `pieces` pieces whose access token begins with `name`.
  auto record = [](std::size_t pieces, const std::string& name) {
    return StoredTokens{name + std::string((pieces - 1) * kPieceBytes, 'x'), "r", kNow + 600, "client-1", "common"};
  };
  struct Case {
    std::size_t old_pieces;  // 0: nothing stored
    std::size_t new_pieces;
    int failing;  // the piece whose write fails; -1: the count
  };
  const std::vector<Case> cases = {
      {1, 1, 0}, {1, 1, -1}, {2, 3, 1}, {2, 3, 2}, {2, 3, -1}, {3, 2, 0},
      {3, 2, 1}, {3, 2, -1}, {3, 1, -1}, {0, 2, 1}, {0, 2, -1},
  };
  for (const Case& c : cases) {
    const std::string label =
        std::to_string(c.old_pieces) + " -> " + std::to_string(c.new_pieces) + ", " + std::to_string(c.failing);
    delete_calendar_tokens();
    const StoredTokens old_record = c.old_pieces ? record(c.old_pieces, "old") : StoredTokens{};
    if (c.old_pieces) ASSERT_TRUE(save_calendar_tokens(old_record).ok()) << label;
    const StoredTokens new_record = record(c.new_pieces, "new");
    keyring_->fail_target =
        c.failing < 0 ? std::string(kTokenTarget) : next_piece(static_cast<std::uint64_t>(c.failing));
    keyring_->failing_writes = 1;
    EXPECT_EQ(save_calendar_tokens(new_record).error().text.rfind("Couldn't save the calendar sign-in: ", 0), 0u)
        << label;
    keyring_->failing_writes = 0;

    forget_calendar_token_memory_for_tests();  // as after a restart
    auto token = valid_calendar_token();
    if (!c.old_pieces) {
      EXPECT_TRUE(!token.ok() || token.value() == new_record.access_token) << label;
      continue;
    }
    if (!token.ok()) {
      ADD_FAILURE() << label << ": " << token.error().text;
      continue;
    }
    EXPECT_TRUE(token.value() == old_record.access_token || token.value() == new_record.access_token) << label;
  }
}

// Answers `stop_after` more calls, then fails every call until resumed: a keyring that stops answering, or
// a process killed, between any two steps of a save.
class StoppingKeyring final : public keyring::Keyring {
 public:
  keyring::Answer<std::optional<keyring::Secret>> read(std::string_view s, std::string_view t) override {
    if (!answer()) return {std::nullopt, stopped()};
    return inner.read(s, t);
  }
  keyring::Answer<bool> write(std::string_view s, std::string_view t, const keyring::Secret& secret) override {
    if (!answer()) return {std::nullopt, stopped()};
    return inner.write(s, t, secret);
  }
  keyring::Answer<bool> remove(std::string_view s, std::string_view t) override {
    if (!answer()) return {std::nullopt, stopped()};
    return inner.remove(s, t);
  }
  void stop_after(int calls) { left_ = calls; }
  void resume() { left_ = -1; }
  bool stopped_meanwhile() const { return left_ == 0; }

  keyring::FakeKeyring inner;

 private:
  bool answer() {
    if (left_ == 0) return false;
    if (left_ > 0) --left_;
    return true;
  }
  static keyring::Failure stopped() { return {true, "The keyring stopped answering"}; }
  int left_ = -1;  // -1: answers every call
};

TEST_F(CalendarService, ASaveCutShortAtAnyStepLeavesTheOldRecordOrTheNewOne) {
  auto stopping = std::make_shared<StoppingKeyring>();
  set_credential_keyring(stopping);
  auto record = [](std::size_t pieces, const std::string& name) {
    return StoredTokens{name + std::string((pieces - 1) * kPieceBytes, 'x'), "r", kNow + 600, "client-1", "common"};
  };
  // The old record as an earlier version stored it: a plain count and the pieces "calendar-microsoft-<i>".
  auto store_old_form = [](const StoredTokens& t) {
    const std::string json = stored_tokens_json(t);
    const std::size_t n = (json.size() + kPieceBytes - 1) / kPieceBytes;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string slice = json.substr(i * kPieceBytes, kPieceBytes);
      ASSERT_TRUE(write_secret_bytes(credential_entry(calendar_piece_target(0, i)).value(),
                                     std::vector<std::uint8_t>(slice.begin(), slice.end()))
                      .ok());
    }
    ASSERT_TRUE(write_secret_text(credential_entry(kTokenTarget).value(), std::to_string(n)).ok());
  };
  enum Form { kNothing, kOldForm, kSavedOnce, kSavedTwice };
  struct Case {
    Form form;
    std::size_t old_pieces, new_pieces;
  } cases[] = {{kNothing, 0, 2}, {kOldForm, 2, 1}, {kOldForm, 1, 3}, {kSavedOnce, 1, 1},
               {kSavedOnce, 2, 3}, {kSavedTwice, 3, 2}, {kSavedTwice, 1, 2}};
  for (const Case& c : cases) {
    const StoredTokens old_record = record(std::max<std::size_t>(c.old_pieces, 1), "old");
    const StoredTokens new_record = record(c.new_pieces, "new");
    for (int calls = 0;; ++calls) {
      const std::string label = "form " + std::to_string(c.form) + ", " + std::to_string(c.old_pieces) + " -> " +
                                std::to_string(c.new_pieces) + ", stopped after " + std::to_string(calls) + " calls";
      stopping->resume();
      delete_calendar_tokens();
      ASSERT_EQ(stopping->inner.size(), 0u) << label;
      if (c.form == kOldForm) store_old_form(old_record);
      for (int i = 0; i < (c.form == kSavedTwice ? 2 : c.form == kSavedOnce ? 1 : 0); ++i)
        ASSERT_TRUE(save_calendar_tokens(old_record).ok()) << label;
      if (c.form != kNothing) ASSERT_EQ(stored()->access_token, old_record.access_token) << label;

      stopping->stop_after(calls);
      const bool saved = save_calendar_tokens(new_record).ok();
      const bool cut_short = stopping->stopped_meanwhile();
      stopping->resume();
      forget_calendar_token_memory_for_tests();  // as after a restart
      auto now = stored();
      if (saved) EXPECT_TRUE(now && now->access_token == new_record.access_token) << label;
      else if (c.form == kNothing) EXPECT_TRUE(!now || now->access_token == new_record.access_token) << label;
      else EXPECT_TRUE(now && (now->access_token == old_record.access_token ||
                               now->access_token == new_record.access_token))
          << label << (now ? "" : ": neither");
      // The next save leaves nothing of the interrupted one behind: the count and its own pieces only.
      ASSERT_TRUE(save_calendar_tokens(record(2, "next")).ok()) << label;
      EXPECT_EQ(stopping->inner.size(), 3u) << label;
      if (!cut_short) break;  // the whole save ran
    }
  }
}

TEST_F(CalendarService, AFailedRefreshPausesBeforeTheNextTry) {
  const std::string refused = R"({"error":"invalid_grant","error_description":"refused"})";
  const std::string again = R"({"error":"invalid_grant","error_description":"again"})";
  server_.set_routes({{"/common/oauth2/v2.0/token", {{{"status", 400}, {"body", refused}},
                                                     {{"status", 400}, {"body", again}},
                                                     {{"body", token_body("a2", "r2")}}}}});
  store_tokens(kNow, "");
  EXPECT_EQ(valid_calendar_token().error().text, "Microsoft sign-in failed: " + refused);
  EXPECT_EQ(valid_calendar_token().error().text, "Microsoft sign-in failed: " + refused);
  EXPECT_EQ(requests_to("/common/").size(), 1u);
  steady_ += 60s;
  EXPECT_EQ(valid_calendar_token().error().text, "Microsoft sign-in failed: " + again);
  steady_ += 119s;
  EXPECT_EQ(valid_calendar_token().error().text, "Microsoft sign-in failed: " + again) << "the pause doubled";
  EXPECT_EQ(requests_to("/common/").size(), 2u);
  EXPECT_EQ(stored()->access_token, "a1") << "the entries stay as they were";
  store_tokens(kNow);  // a new sign-in ends the pause
  EXPECT_EQ(valid_calendar_token().value(), "a2");
}

TEST_F(CalendarService, ARefreshThatNeverReachedTheEndpointIsTriedAgainAfterFiveSeconds) {
  server_.set_routes({{"/common/oauth2/v2.0/token", {{{"body", token_body("a2", "r2")}}}},
                      {"/v1.0/me", {{{"body", R"({"displayName":"Jane Doe","mail":"jane@corp.com"})"}}}}});
  auto answer = [] {
    auto token = valid_calendar_token();
    return token.ok() ? token.value() : token.error().text;
  };
  const std::string sending = "error sending request for url (" + server_.base_url() + "/common/oauth2/v2.0/token): ";
  store_tokens(kNow);
  server_.stop();
  EXPECT_EQ(answer().rfind(sending, 0), 0u);
  server_.restart();
  steady_ += 4s;
  EXPECT_EQ(answer().rfind(sending, 0), 0u) << "no new try within 5 s";
  EXPECT_TRUE(requests_to("/common/").empty());
  steady_ += 1s;
  EXPECT_EQ(answer(), "a2");
  EXPECT_EQ(stored()->refresh_token, "r2");

  // Each blip pauses for 5 s only, however long it lasts; the account reads again once it is over.
  server_.stop();
  now_ += 3600;  // "a2" has expired
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calendar_status(shell_), nullptr);
    steady_ += 5s;
  }
  server_.restart();
  EXPECT_EQ(compact_json(calendar_status(shell_)), R"({"display_name":"Jane Doe","email":"jane@corp.com"})");
}

// An outage of the identity platform (5xx, 429) is not a refusal: the next try comes after the short pause of
// a lost connection, or when Retry-After says; only a refused grant pauses for a minute and more.
TEST_F(CalendarService, AnOutageOfTheIdentityPlatformPausesBrieflyOrAsRetryAfterSays) {
  forget_token_outage_for_tests();
  server_.set_routes({{"/common/oauth2/v2.0/token", {{{"status", 503}, {"body", "down"}},
                                                     {{"status", 429}, {"headers", {{"Retry-After", "20"}}},
                                                      {"body", "slow down"}},
                                                     {{"status", 500}, {"body", "oops"},
                                                      {"headers", {{"Retry-After", "Tue, 04 Mar 2025 10:01:30 GMT"}}}},
                                                     {{"body", token_body("a2", "r2")}}}}});
  store_tokens(kNow);
  EXPECT_EQ(valid_calendar_token().error().text, "Microsoft sign-in failed: down");
  steady_ += 5s;
  EXPECT_EQ(valid_calendar_token().error().text, "Microsoft sign-in failed: slow down") << "tried again after 5 s";
  EXPECT_EQ(requests_to("/common/").size(), 2u);
  steady_ += 15s;
  EXPECT_EQ(valid_calendar_token().error().text, "Microsoft sign-in failed: slow down");
  EXPECT_EQ(requests_to("/common/").size(), 2u) << "not before Retry-After";
  steady_ += 5s;
  EXPECT_EQ(valid_calendar_token().error().text, "Microsoft sign-in failed: oops");
  EXPECT_EQ(requests_to("/common/").size(), 3u);
  // Retry-After as a date: 90 s after the clock's now.
  steady_ += 85s;
  EXPECT_EQ(valid_calendar_token().error().text, "Microsoft sign-in failed: oops");
  EXPECT_EQ(requests_to("/common/").size(), 3u);
  steady_ += 5s;
  EXPECT_EQ(valid_calendar_token().value(), "a2");
  EXPECT_EQ(stored()->refresh_token, "r2");

  EXPECT_EQ(retry_after({{"retry-after", "86400"}}, {}), kLongestRetryAfter) << "held to a bound";
  EXPECT_FALSE(retry_after({{"retry-after", "soon"}}, {}));
  EXPECT_FALSE(retry_after({{"retry-after", "-3"}}, {}));
  EXPECT_FALSE(retry_after({}, {}));
}

// Only a refusal of the grant says that the sign-in must be renewed: not an outage, and a lost connection
// afterwards does not undo it. The status and the upcoming meetings then answer why; a new sign-in ends it.
TEST_F(CalendarService, ARefusedSignInIsToldApartFromAnOutage) {
  forget_token_outage_for_tests();
  const std::string renew =
      "Your Microsoft 365 sign-in needs to be renewed: Microsoft no longer accepts it. Connect again to have "
      "calendar meetings recorded by themselves.";
  server_.set_routes({{"/common/oauth2/v2.0/token", {{{"status", 503}, {"body", "down"}},
                                                     {{"status", 400}, {"body", R"({"error":"invalid_grant"})"}}}},
                      {"/v1.0/me", {{{"body", R"({"displayName":"Jane Doe","mail":"jane@corp.com"})"}}}}});
  store_tokens(kNow);  // expired: every use refreshes
  EXPECT_EQ(calendar_status_command(shell_).value(), nullptr) << "an outage says nothing of the sign-in";
  EXPECT_FALSE(calendar_sign_in_refused());
  steady_ += 5s;
  EXPECT_EQ(calendar_status_command(shell_).error().text, renew);
  EXPECT_TRUE(calendar_sign_in_refused());
  EXPECT_EQ(upcoming_meetings_command(shell_).error().text, renew);
  EXPECT_EQ(valid_calendar_token().error().text, R"(Microsoft sign-in failed: {"error":"invalid_grant"})");

  server_.stop();
  steady_ += 60s;
  EXPECT_EQ(valid_calendar_token().error().text.rfind("error sending request for url (", 0), 0u);
  EXPECT_TRUE(calendar_sign_in_refused()) << "a lost connection undid the refusal";
  server_.restart();

  store_tokens(kNow + 600);  // a new sign-in
  EXPECT_FALSE(calendar_sign_in_refused());
  EXPECT_EQ(compact_json(calendar_status_command(shell_).value()),
            R"({"display_name":"Jane Doe","email":"jane@corp.com"})");
}

// Only a JSON answer that refuses the grant asks for a new sign-in. Any other answer (a proxy's page, a fault
// of the app registration, 401, 404) says nothing of the grant: it reads as Microsoft not reached, in its own
// words, and is tried again as an outage.
TEST_F(CalendarService, OnlyARefusedGrantAsksForANewSignIn) {
  const std::string renew =
      "Your Microsoft 365 sign-in needs to be renewed: Microsoft no longer accepts it. Connect again to have "
      "calendar meetings recorded by themselves.";
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: the refusal, "Microsoft sign-in failed: " and the body
  };
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant","error_description":"AADSTS50173"})", ""},
      {400, R"({"error":"interaction_required"})", ""},
      {400, R"({"error":"consent_required"})", ""},
      {403, "<html><body>Blocked by your organisation's proxy</body></html>",
       "Couldn't reach Microsoft sign-in: 403 Forbidden"},
      {400, "<html><body>Bad request</body></html>", "Couldn't reach Microsoft sign-in: 400 Bad Request"},
      {400, R"({"error":"invalid_client","error_description":"AADSTS7000218"})",
       "Couldn't reach Microsoft sign-in: 400 Bad Request (invalid_client)"},
      {401, "{}", "Couldn't reach Microsoft sign-in: 401 Unauthorized"},
      {404, "", "Couldn't reach Microsoft sign-in: 404 Not Found"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    delete_calendar_tokens();
    forget_token_outage_for_tests();
    const std::string tenant = "case" + std::to_string(i);  // a route of its own: the stand-in counts per route
    server_.set_routes({{"/" + tenant + "/oauth2/v2.0/token",
                         {{{"status", c.status}, {"body", c.body}}, {{"body", token_body("a2", "r2")}}}},
                        {"/v1.0/me", {{{"body", R"({"displayName":"Jane Doe","mail":"jane@corp.com"})"}}}}});
    ASSERT_TRUE(save_calendar_tokens({"a1", "r1", kNow, "client-1", tenant}).ok());
    const bool refusal = c.error.empty();
    auto status = calendar_status_command(shell_);
    EXPECT_EQ(calendar_sign_in_refused(), refusal);
    const std::string status_text = status.ok() ? compact_json(*status) : status.error().text;
    EXPECT_EQ(status_text, refusal ? renew : "null");
    auto token = valid_calendar_token();
    EXPECT_EQ(token.ok() ? "" : token.error().text, refusal ? "Microsoft sign-in failed: " + c.body : c.error);
    if (!refusal) {
      auto upcoming = upcoming_meetings_command(shell_);
      EXPECT_EQ(upcoming.ok() ? "" : upcoming.error().text, c.error) << "the Meetings tab says why";
    }
    steady_ += 5s;
    EXPECT_EQ(valid_calendar_token().ok(), !refusal)
        << "tried again 5 s later, as an outage; a refusal pauses for a minute";
  }
}

// After a refusal, an answer without a token (a TLS-inspecting proxy's page with status 200) leaves the
// refusal standing; only a token that was read ends it.
TEST_F(CalendarService, OnlyATokenThatWasReadEndsARefusal) {
  forget_token_outage_for_tests();
  server_.set_routes({{"/common/oauth2/v2.0/token", {{{"status", 400}, {"body", R"({"error":"invalid_grant"})"}},
                                                     {{"status", 200}, {"body", "<html>Inspected</html>"}},
                                                     {{"body", token_body("a2", "r2")}}}}});
  store_tokens(kNow);
  EXPECT_FALSE(valid_calendar_token().ok());
  EXPECT_TRUE(calendar_sign_in_refused());
  steady_ += 60s;
  EXPECT_EQ(valid_calendar_token().error().text, "error decoding response body");
  EXPECT_TRUE(calendar_sign_in_refused()) << "a page that is no token ended the refusal";
  steady_ += 5s;
  EXPECT_TRUE(valid_calendar_token().ok()) << "tried again 5 s later";
  EXPECT_FALSE(calendar_sign_in_refused());
}

TEST_F(CalendarService, AccountAndStatus) {
  server_.set_routes({{"/v1.0/me", {{{"body", R"({"displayName":"Jane Doe","mail":null,"userPrincipalName":"jane@corp.com"})"}},
                                    {{"body", R"({"displayName":"J","mail":"","userPrincipalName":"u@x"})"}},
                                    {{"body", "{}"}},
                                    {{"body", R"({"mail":5})"}},
                                    {{"status", 401}, {"body", "{}"}},
                                    {{"status", 401}, {"body", "{}"}}}}});
  store_tokens(kNow + 600);
  EXPECT_EQ(compact_json(calendar_status(shell_)), R"({"display_name":"Jane Doe","email":"jane@corp.com"})");
  EXPECT_EQ(requests_to("/v1.0/me")[0]["headers"]["authorization"], "Bearer a1");
  auto empty_mail = fetch_account("a1");
  ASSERT_TRUE(empty_mail.ok());
  EXPECT_EQ(empty_mail->email, "");
  EXPECT_EQ(compact_json(account_json(fetch_account("a1").value())), R"({"display_name":null,"email":null})");
  EXPECT_EQ(fetch_account("a1").error().text, "error decoding response body");
  EXPECT_EQ(fetch_account("a1").error().text, "Couldn't read account info (401 Unauthorized)");
  EXPECT_EQ(calendar_status(shell_), nullptr);
}

// The user's own addresses: mail, user principal name and other mails, each once, whatever the case.
TEST_F(CalendarService, AccountAddresses) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"mail":"jane@hotmail.fr","userPrincipalName":"jane@corp.com","otherMails":["J@corp.fr","JANE@CORP.COM"]})",
       {"jane@hotmail.fr", "jane@corp.com", "J@corp.fr"}},
      {R"({"mail":null,"userPrincipalName":"jane@corp.com","otherMails":[]})", {"jane@corp.com"}},
      {R"({"mail":"","userPrincipalName":"u@x","otherMails":"not a list"})", {"u@x"}},
      {R"({"mail":"a@x","otherMails":[5,null,"b@y"]})", {"a@x", "b@y"}},
  };
  json routes = json::array();
  for (const auto& c : cases) routes.push_back({{"body", c.first}});
  server_.set_routes({{"/v1.0/me", routes}});
  for (const auto& [body, addresses] : cases) {
    auto account = fetch_account("a1");
    ASSERT_TRUE(account.ok()) << body;
    EXPECT_EQ(account->addresses, addresses) << body;
  }
  EXPECT_EQ(requests_to("/v1.0/me")[0]["path"],
            "/v1.0/me?%24select=displayName%2Cmail%2CuserPrincipalName%2CotherMails");
}

const char* kViewBody = R"({"@odata.context":"x","value":[
  {"id":"long","subject":"Standup","start":{"dateTime":"2025-03-04T09:10:00.0000000","timeZone":"UTC"},
   "end":{"dateTime":"2025-03-04T11:00:00.0000000"},"attendees":[]},
  {"id":"int","subject":"Interview Ana Martin","isOnlineMeeting":true,
   "start":{"dateTime":"2025-03-04T10:01:30.0000000"},"end":{"dateTime":"2025-03-04T10:30:00.0000000"},
   "attendees":[{"type":"required","emailAddress":{"name":"Jane Doe","address":"jane@corp.com"}},
                {"emailAddress":{"name":"Ana Martin","address":"ana@gmail.com"}}]},
  {"id":"day","subject":"Holiday","isAllDay":true,"start":{"dateTime":"2025-03-04T00:00:00.0000000"}}],
  "@odata.nextLink":"https://graph/next"})";

TEST_F(CalendarService, MeetingInProgressAndUpcomingMeetings) {
  server_.set_routes({{"/v1.0/me/calendarView", {{{"body", kViewBody}}, {{"body", kViewBody}},
                                                 {{"status", 500}, {"body", "x"}},
                                                 {{"body", "{\"value\":{}}"}},
                                                 {{"body", "{\"value\":[]}"}},
                                                 {{"status", 401}, {"body", ""}},
                                                 {{"body", "{\"value\":[1]}"}}}}});
  store_tokens(kNow + 600);
  std::filesystem::create_directories(tmp_.path / "data");
  std::ofstream(tmp_.path / "data" / "meeting_prefs.json") << R"({"skipped_event_ids":["long"]})";
  auto found = current_calendar_meeting();
  ASSERT_TRUE(found.ok()) << found.error().text;
  const std::optional<CalendarMeeting>& meeting = *found;
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->id, "int");
  EXPECT_EQ(meeting->subject, "Interview Ana Martin");
  ASSERT_EQ(meeting->attendees.size(), 2u);
  EXPECT_EQ(meeting->attendees[1].address, "ana@gmail.com");
  auto upcoming = upcoming_meetings_command(shell_);
  ASSERT_TRUE(upcoming.ok()) << upcoming.error().text;
  EXPECT_EQ(compact_json(*upcoming),
            R"([{"id":"long","subject":"Standup","start":"2025-03-04T09:10:00+00:00","end":"2025-03-04T11:00:00+00:00",)"
            R"("attendee_count":0,"is_online":false,"record":false},)"
            R"({"id":"int","subject":"Interview Ana Martin","start":"2025-03-04T10:01:30+00:00",)"
            R"("end":"2025-03-04T10:30:00+00:00","attendee_count":2,"is_online":true,"record":true}])");
  auto sent = requests_to("/v1.0/me/calendarView");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"],
            "/v1.0/me/calendarView?startDateTime=2025-03-04T09%3A50%3A00%2B00%3A00"
            "&endDateTime=2025-03-04T10%3A02%3A00%2B00%3A00&%24select=id%2Csubject%2Cattendees%2Cstart%2CisAllDay%2CisCancelled");
  EXPECT_EQ(sent[1]["path"],
            "/v1.0/me/calendarView?startDateTime=2025-03-04T10%3A00%3A00%2B00%3A00"
            "&endDateTime=2025-03-11T10%3A00%3A00%2B00%3A00&%24select=id%2Csubject%2Cattendees%2Cstart%2Cend"
            "%2CisAllDay%2CisCancelled%2CisOnlineMeeting&%24orderby=start%2FdateTime&%24top=100");
  EXPECT_EQ(sent[1]["headers"]["authorization"], "Bearer a1");
  // A calendar that can't be read is told apart from one without a meeting in progress.
  EXPECT_EQ(current_calendar_meeting().error().text, "Couldn't load your calendar (500 Internal Server Error)");
  EXPECT_EQ(current_calendar_meeting().error().text, "error decoding response body") << "value not a list";
  auto none = current_calendar_meeting();
  ASSERT_TRUE(none.ok()) << none.error().text;
  EXPECT_FALSE(*none);
  EXPECT_EQ(fetch_upcoming_meetings(shell_).error().text, "Couldn't load your calendar (401 Unauthorized)");
  EXPECT_EQ(fetch_upcoming_meetings(shell_).error().text, "error decoding response body");
}

TEST_F(CalendarService, SkippedIdsAndReminderRounds) {
  auto write = [&](const char* name, const std::string& text) {
    std::filesystem::create_directories(tmp_.path / "data");
    std::ofstream(tmp_.path / "data" / name) << text;
    store::forget_open_stores_for_tests();
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"skipped_event_ids": ["a", "b"]})", {"a", "b"}},
      {R"({"skipped_event_ids": "a"})", {}},
      {R"({"skipped_event_ids": ["a", 5]})", {}},
      {R"({"other": ["a"]})", {}},
      {"not json", {}},
  };
  for (const auto& [text, ids] : cases) {
    write("meeting_prefs.json", text);
    EXPECT_EQ(load_skipped_event_ids(shell_), ids) << text;
  }
  write("meeting_prefs.json", R"({"skipped_event_ids": ["a", 5]})");
  EXPECT_EQ(load_skipped_event_ids_for_update(shell_), std::vector<std::string>{"a"});

  ReminderEnv env = default_reminder_env(shell_, nullptr);
  EXPECT_TRUE(env.round_due()) << "defaults: auto_detect on";
  write("settings.json", R"({"settings": {"auto_detect": false}})");
  EXPECT_FALSE(env.round_due());
  write("settings.json", R"({"settings": {"auto_detect": "yes"}})");
  EXPECT_FALSE(env.round_due()) << "unreadable settings skip the round";
  write("settings.json", R"({"settings": {"auto_detect": true}})");
  std::optional<recording::RecordingInfo> running = recording::RecordingInfo{};
  recording::install_recording_query([&running] { return running; });
  EXPECT_FALSE(env.round_due());
  running.reset();
  EXPECT_TRUE(env.round_due());
  recording::install_recording_query(nullptr);
}

using parlavine::testing::browse_sign_in;

TEST_F(CalendarService, ConnectSignsInWithPkceAndAnswersTheAccount) {
  server_.set_routes({{"/common/oauth2/v2.0/authorize", {{{"authorize", {{"code", "CODE-1"}}}}}},
                      {"/common/oauth2/v2.0/token", {{{"pkce_check", true}, {"body", token_body("a9", "r9")}}}},
                      {"/v1.0/me", {{{"body", R"({"displayName":"Jane Doe","mail":"jane@corp.com"})"}}}}});
  std::promise<std::string> page;
  std::string opened;
  shell_.set_opener([&](std::string url) {
    opened = url;
    return browse_sign_in(url, server_.ca_file(), "/favicon.ico", &page);
  });
  auto answer = connect_calendar(shell_);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(compact_json(*answer), R"({"display_name":"Jane Doe","email":"jane@corp.com"})");
  EXPECT_NE(page.get_future().get().find("You're signed in"), std::string::npos);

  const std::string prefix = server_.base_url() + "/common/oauth2/v2.0/authorize?client_id=client-1&response_type=code"
                                                  "&redirect_uri=http%3A%2F%2Flocalhost%3A";
  ASSERT_EQ(opened.rfind(prefix, 0), 0u) << opened;
  const std::string rest = opened.substr(prefix.size());
  EXPECT_NE(rest.find("&response_mode=query&scope=offline_access%20Calendars.Read%20User.Read&state="),
            std::string::npos);
  EXPECT_EQ(rest.substr(rest.size() - 27), "&code_challenge_method=S256");
  auto exchange = requests_to("/common/oauth2/v2.0/token");
  ASSERT_EQ(exchange.size(), 1u);
  const std::string body = exchange[0]["body"];
  EXPECT_EQ(body.rfind("client_id=client-1&scope=offline_access+Calendars.Read+User.Read&code=CODE-1"
                       "&redirect_uri=http%3A%2F%2Flocalhost%3A", 0), 0u) << body;
  EXPECT_NE(body.find("&grant_type=authorization_code&code_verifier="), std::string::npos);
  auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->access_token, "a9");
  EXPECT_EQ(saved->expires_at, kNow + 3600 - 60);
  EXPECT_EQ(compact_json(calendar_status(shell_)), R"({"display_name":"Jane Doe","email":"jane@corp.com"})");

  EXPECT_EQ(disconnect_calendar(shell_), nullptr);
  EXPECT_EQ(valid_calendar_token().error().text, "Calendar not connected");
  EXPECT_EQ(keyring_->inner.size(), 0u);
}

TEST_F(CalendarService, AFailedExchangeIsNeverCalledASignIn) {
  // The browser skips the authorize page, so the stand-in holds no challenge for the code: the exchange
  // is refused and the page says so.
  server_.set_routes({{"/common/oauth2/v2.0/token", {{{"pkce_check", true}, {"body", token_body("a9", "r9")}}}}});
  std::promise<std::string> page;
  shell_.set_opener([&](std::string url) {
    const std::string state = url.substr(url.find("&state=") + 7, 22);
    const std::string port = url.substr(url.find("localhost%3A") + 12, url.find("&response_mode") - url.find("localhost%3A") - 12);
    std::thread([&page, state, port] {
      page.set_value(net::testing::browse_loopback(static_cast<std::uint16_t>(std::stoi(port)),
                                                   "/?code=UNKNOWN&state=" + state));
    }).detach();
    return Result<void>{};
  });
  EXPECT_EQ(connect_calendar(shell_).error().text, R"(Microsoft sign-in failed: {"error": "invalid_grant"})");
  const std::string answer = page.get_future().get();
  EXPECT_NE(answer.find("didn't finish"), std::string::npos) << answer;
  EXPECT_EQ(valid_calendar_token().error().text, "Calendar not connected");
}

TEST_F(CalendarService, AWrongStateIsRefusedWhateverTheRedirectSays) {
  store_tokens(kNow + 600);
  server_.set_routes({{"/common/oauth2/v2.0/authorize",
                       {{{"authorize", {{"code", "C"}, {"extra", "&state=forged&error_description=Call%20us"}}}}}}});
  std::promise<std::string> page;
  shell_.set_opener([&](std::string url) { return browse_sign_in(url, server_.ca_file(), "", &page); });
  EXPECT_EQ(connect_calendar(shell_).error().text, "Sign-in response didn't match this request");
  const std::string answer = page.get_future().get();
  EXPECT_EQ(answer.find("signed in"), std::string::npos) << answer;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(requests_to("/common/oauth2/v2.0/token").empty());
  EXPECT_EQ(stored()->access_token, "a1") << "an earlier sign-in stays";

  shell_.set_opener([](std::string) -> Result<void> { return make_error("No application is registered"); });
  EXPECT_EQ(connect_calendar(shell_).error().text, "No application is registered");
  shell_.set_opener([](std::string) { return Result<void>{}; });
  net::RedirectWait quick;
  quick.deadline = 50ms;
  EXPECT_EQ(connect_calendar_account(shell_, quick).error().text, "Sign-in timed out — click Connect to try again.");
}

TEST_F(CalendarService, ABuildWithoutAnAppRegistrationSaysSoAndOpensNoBrowser) {
  int opened = 0;
  shell_.set_opener([&](std::string) {
    ++opened;
    return Result<void>{};
  });
  net::RedirectWait quick;
  quick.deadline = 50ms;
  for (const char* id : {"00000000-0000-0000-0000-000000000000", ""}) {
    set_calendar_endpoints({server_.base_url(), server_.base_url(), id, server_.ca_file()});
    EXPECT_EQ(connect_calendar_account(shell_, quick).error().text,
              "This build of YAVO Parlavine has no Microsoft 365 app registration (the build setting "
              "PARLAVINE_CALENDAR_CLIENT_ID), so it can't connect a calendar.")
        << "client id \"" << id << "\"";
  }
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace parlavine::calendar
