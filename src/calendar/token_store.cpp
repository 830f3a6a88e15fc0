#include "calendar/token_store.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/json.h"
#include "base/log.h"
#include "calendar/clock.h"
#include "calendar/json_fields.h"
#include "calendar/texts.h"
#include "calendar/token_endpoint.h"
#include "core/credentials.h"
#include "platform/store/store.h"

namespace parlavine::calendar {
namespace {

using std::chrono::seconds;

constexpr const char* kLegacyAuthFile = "calendar_auth.json";
constexpr seconds kFirstBackoff{60};
constexpr seconds kLongestBackoff{15 * 60};
constexpr seconds kUnreachedPause{5};

struct Backoff {
  std::chrono::steady_clock::time_point until;
  seconds delay{0};  // the pause after the last refusal; 0 when none came since the last success
  std::string error;
  bool refused = false;  // the platform's last verdict on the grant since the last success was a refusal
};

// Everything below is guarded by g_mu. A refresh request runs without the lock, so that a disconnect on
// the main thread never waits for the network; other readers wait for its outcome instead of sending a
// second request, and a sign-in or disconnect meanwhile (a new generation) makes its outcome void.
std::mutex g_mu;
std::condition_variable g_refreshed;
bool g_refreshing = false;
std::uint64_t g_generation = 0;
std::optional<StoredTokens> g_unsaved;  // newer than the keyring: its save failed
std::optional<Backoff> g_backoff;

std::int64_t unix_now() {
  return std::chrono::duration_cast<seconds>(calendar_clock().utc_now().time_since_epoch()).count();
}

using Bytes = std::vector<std::uint8_t>;

// The generations a save writes in turn (0 is the earlier versions' naming, read but never written).
constexpr std::uint64_t kGenerations[] = {0, 1, 2};

std::optional<StoredTokens> load_stored_tokens() {
  const PieceIndex index = read_calendar_piece_index();
  if (index.count == 0) return std::nullopt;
  std::string json;
  for (std::uint64_t i = 0; i < index.count; ++i) {
    auto entry = credential_entry(calendar_piece_target(index.generation, i));
    if (!entry.ok()) return std::nullopt;
    auto bytes = read_secret_bytes(entry.value());
    if (!bytes.ok()) return std::nullopt;
    json.append(bytes.value().begin(), bytes.value().end());
  }
  return read_stored_tokens(json);
}

bool piece_exists(std::uint64_t generation, std::uint64_t i) {
  auto entry = credential_entry(calendar_piece_target(generation, i));
  return entry.ok() && read_secret_bytes(entry.value()).ok();
}

// Removes the pieces of `generation` from index `from` on, the last first: a removal cut short leaves a run
// that starts at `from`, which the next sweep finds again. Failures are ignored.
void remove_pieces_from(std::uint64_t generation, std::uint64_t from) {
  std::uint64_t end = from;
  while (piece_exists(generation, end)) ++end;
  while (end > from)
    if (auto entry = credential_entry(calendar_piece_target(generation, --end)); entry.ok())
      (void)remove_secret(entry.value());
}

// Writes the new pieces under the generation the count doesn't name, then switches the count to them,
// then removes the earlier generation's pieces (and what an interrupted save or removal left). Until the
// switch the count names the earlier record, whose pieces are untouched, so a save cut short at any point,
// by a failure or a kill, leaves the earlier record or the new one, never a mix.
Result<void> save_locked(const StoredTokens& tokens) {
  const std::string json = stored_tokens_json(tokens);
  auto count_entry = credential_entry(kTokenTarget);
  if (!count_entry.ok()) return make_error(kOpenKeyringPrefix + count_entry.error().text);
  // A count that can't be read (not a missing one) may name pieces that would be overwritten.
  auto count_text = read_secret_text(count_entry.value());
  if (!count_text.ok() && count_text.error().kind != CredentialError::Kind::absent &&
      count_text.error().kind != CredentialError::Kind::bad_text)
    return make_error(kSaveSignInPrefix + count_text.error().text);
  const PieceIndex earlier = count_text.ok() ? parse_piece_index(count_text.value()) : PieceIndex{};
  const std::uint64_t generation = earlier.generation == 1 ? 2 : 1;
  const std::uint64_t count = (json.size() + kPieceBytes - 1) / kPieceBytes;
  auto fail = [&](std::string text) -> Result<void> {
    // The new pieces go again, unless the count names them after all (a write reported failed that the
    // keyring carried out).
    const PieceIndex now = read_calendar_piece_index();
    if (now.generation != generation || now.count != count) remove_pieces_from(generation, 0);
    return make_error(std::move(text));
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = credential_entry(calendar_piece_target(generation, i));
    if (!entry.ok()) return fail(kOpenKeyringPrefix + entry.error().text);
    const std::size_t from = static_cast<std::size_t>(i) * kPieceBytes;
    const std::string slice = json.substr(from, kPieceBytes);
    auto written = write_secret_bytes(entry.value(), Bytes(slice.begin(), slice.end()));
    if (!written.ok()) return fail(kSaveSignInPrefix + written.error().text);
  }
  auto written = write_secret_text(count_entry.value(), piece_index_text({count, generation}));
  if (!written.ok()) return fail(kSaveSignInPrefix + written.error().text);
  for (std::uint64_t g : kGenerations) remove_pieces_from(g, g == generation ? count : 0);
  if (earlier.generation > 2) remove_pieces_from(earlier.generation, 0);
  return {};
}

// Saves, or keeps the record in memory for this run when the save fails.
Result<void> save_or_keep_locked(const StoredTokens& tokens) {
  auto saved = save_locked(tokens);
  if (saved.ok()) {
    g_unsaved.reset();
    return saved;
  }
  g_unsaved = tokens;
  return saved;
}

// The count first, so the record reads as gone at once; then every generation's pieces.
void delete_locked() {
  ++g_generation;
  g_unsaved.reset();
  g_backoff.reset();
  if (auto entry = credential_entry(kTokenTarget); entry.ok()) (void)remove_secret(entry.value());
  for (std::uint64_t g : kGenerations) remove_pieces_from(g, 0);
}

}  // namespace

std::string stored_tokens_json(const StoredTokens& t) {
  OrderedJson out = OrderedJson::object();
  out["access_token"] = t.access_token;
  out["refresh_token"] = t.refresh_token;
  out["expires_at"] = t.expires_at;
  out["client_id"] = t.client_id;
  out["tenant"] = t.tenant;
  return compact_json(out);
}

std::optional<StoredTokens> read_stored_tokens(std::string_view json) {
  auto doc = json::parse_document(json);
  if (!doc.ok()) return std::nullopt;
  ObjectFields f(doc.value());
  StoredTokens t;
  auto access = f.text("access_token", Presence::required);
  auto refresh = f.text("refresh_token", Presence::required);
  auto expires = f.integer("expires_at", Presence::required);
  auto client = f.text("client_id", Presence::required);
  auto tenant = f.text("tenant", Presence::optional);
  if (!f.ok()) return std::nullopt;
  t.access_token = std::move(*access);
  t.refresh_token = std::move(*refresh);
  t.expires_at = *expires;
  t.client_id = std::move(*client);
  if (tenant) t.tenant = std::move(*tenant);
  return t;
}

std::int64_t expiry_after(std::int64_t now, std::int64_t expires_in) {
  std::int64_t at = 0;
  if (__builtin_add_overflow(now, expires_in, &at)) return expires_in > 0 ? INT64_MAX : INT64_MIN;
  return at < INT64_MIN + 60 ? INT64_MIN : at - 60;
}

std::uint64_t parse_piece_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  std::uint64_t count = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return count;
}

PieceIndex parse_piece_index(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {parse_piece_count(text), 0};
  const std::string_view generation = text.substr(colon + 1);
  std::uint64_t g = 0;
  auto [end, ec] = std::from_chars(generation.data(), generation.data() + generation.size(), g);
  if (generation.empty() || ec != std::errc() || end != generation.data() + generation.size() || g == 0) return {};
  const std::uint64_t count = parse_piece_count(text.substr(0, colon));
  if (count == 0) return {};
  return {count, g};
}

std::string piece_index_text(const PieceIndex& index) {
  return std::to_string(index.count) + ":" + std::to_string(index.generation);
}

std::string calendar_piece_target(std::uint64_t generation, std::uint64_t index) {
  if (generation == 0) return std::string(kTokenTarget) + "-" + std::to_string(index);
  return std::string(kTokenTarget) + "-g" + std::to_string(generation) + "-" + std::to_string(index);
}

PieceIndex read_calendar_piece_index() {
  auto entry = credential_entry(kTokenTarget);
  if (!entry.ok()) return {};
  auto text = read_secret_text(entry.value());
  if (!text.ok()) return {};
  return parse_piece_index(text.value());
}

std::uint64_t read_calendar_piece_count() { return read_calendar_piece_index().count; }

std::optional<StoredTokens> read_saved_calendar_tokens() { return load_stored_tokens(); }

Result<std::string> valid_calendar_token() {
  std::unique_lock<std::mutex> lock(g_mu);
  for (;;) {
    g_refreshed.wait(lock, [] { return !g_refreshing; });
    std::optional<StoredTokens> stored;
    if (g_unsaved) {
      stored = g_unsaved;
      if (auto retried = save_or_keep_locked(*stored); !retried.ok())
        log_line("calendar: the sign-in is still not saved: " + retried.error().text);
    } else {
      stored = load_stored_tokens();
    }
    if (!stored) return make_error(kNotConnected);
    const std::int64_t now = unix_now();
    if (now < stored->expires_at) return stored->access_token;

    const auto steady_now = calendar_clock().steady_now();
    if (g_backoff && steady_now < g_backoff->until) return make_error(g_backoff->error);
    const std::uint64_t generation = g_generation;
    g_refreshing = true;
    lock.unlock();
    TokenVerdict verdict = TokenVerdict::kNone;
    auto answer = request_microsoft_token(stored->tenant,
                                          {{"client_id", stored->client_id},
                                           {"scope", kCalendarScope},
                                           {"refresh_token", stored->refresh_token},
                                           {"grant_type", "refresh_token"}},
                                          &verdict);
    lock.lock();
    g_refreshing = false;
    g_refreshed.notify_all();
    if (generation != g_generation) continue;  // signed in again or disconnected meanwhile
    if (!answer.ok()) {
      const seconds refused = g_backoff ? g_backoff->delay : seconds{0};
      if (verdict == TokenVerdict::kRefused) {
        const seconds delay = refused > seconds{0} ? std::min(refused * 2, kLongestBackoff) : kFirstBackoff;
        g_backoff = Backoff{steady_now + delay, delay, answer.error().text, true};
      } else {
        // No word on the grant (no answer, an outage, a page that is not the platform's): tried again soon.
        // A refusal before still stands; only a token that was read ends it.
        const bool still_refused = g_backoff && g_backoff->refused;
        g_backoff =
            Backoff{calendar_clock().steady_now() + kUnreachedPause, refused, answer.error().text, still_refused};
      }
      return answer.take_error();
    }
    g_backoff.reset();
    StoredTokens fresh = *stored;
    fresh.access_token = answer->access_token;
    if (answer->refresh_token) fresh.refresh_token = *answer->refresh_token;
    fresh.expires_at = expiry_after(now, answer->expires_in);
    // The refresh token may have been rotated: a failed save keeps the new one in memory, and it is saved
    // again on the next call.
    if (auto saved = save_or_keep_locked(fresh); !saved.ok())
      log_line("calendar: couldn't save the refreshed sign-in: " + saved.error().text);
    return fresh.access_token;
  }
}

bool calendar_sign_in_refused() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_backoff && g_backoff->refused;
}

Result<void> save_calendar_tokens(const StoredTokens& tokens) {
  std::lock_guard<std::mutex> lock(g_mu);
  ++g_generation;
  g_backoff.reset();
  return save_or_keep_locked(tokens);
}

void delete_calendar_tokens() {
  std::lock_guard<std::mutex> lock(g_mu);
  delete_locked();
}

void forget_calendar_token_memory_for_tests() {
  std::lock_guard<std::mutex> lock(g_mu);
  ++g_generation;
  g_unsaved.reset();
  g_backoff.reset();
}

void drop_legacy_calendar_tokens(shell::Shell& shell) {
  auto auth = store::open_store(shell, kLegacyAuthFile);
  if (!auth.ok() || !(*auth)->remove("tokens")) return;
  (void)(*auth)->save();
}

void disconnect_calendar_tokens(shell::Shell& shell) {
  delete_calendar_tokens();
  drop_legacy_calendar_tokens(shell);
}

}  // namespace parlavine::calendar
