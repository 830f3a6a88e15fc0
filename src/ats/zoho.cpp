#include "ats/zoho.h"

#include <array>

#include "base/json.h"
#include "ats/record_fields.h"
#include "ats/zoho_hosts.h"
#include "base/json_reader.h"

namespace parlavine::ats {

namespace {

struct Field {
  std::string_view name;
  bool required;
};

// Reads a record of text fields; nothing when unreadable.
template <std::size_t N>
std::optional<std::array<std::optional<std::string>, N>> read_text_record(std::string_view text,
                                                                          const std::array<Field, N>& fields) {
  auto doc = json::parse_document(text);
  if (!doc.ok()) return std::nullopt;
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].name;
  std::array<std::optional<std::string>, N> values;
  auto given = read_record_fields(doc.value(), names, 0, [&](std::size_t i, const json::Node& value) {
    if (fields[i].required && value.kind != json::Node::Kind::String) return false;
    return read_optional_text(value, values[i]);
  });
  if (!given) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].required && !values[i]) return std::nullopt;
  return values;
}

std::optional<std::string> load_secret(const char* target) {
  auto entry = credential_entry(target);
  if (!entry.ok()) return std::nullopt;
  auto text = read_secret_text(entry.value());
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

std::optional<StoredAuth> read_stored_auth(std::string_view text) {
  constexpr std::array<Field, 2> kFields = {{{"refresh_token", true}, {"accounts_server", false}}};
  auto values = read_text_record(text, kFields);
  if (!values) return std::nullopt;
  return StoredAuth{std::move(*(*values)[0]), std::move((*values)[1])};
}

std::optional<ClientCredentials> read_client_credentials(std::string_view text) {
  constexpr std::array<Field, 2> kFields = {{{"client_id", true}, {"client_secret", true}}};
  auto values = read_text_record(text, kFields);
  if (!values) return std::nullopt;
  return ClientCredentials{std::move(*(*values)[0]), std::move(*(*values)[1])};
}

std::string stored_auth_text(const StoredAuth& auth) {
  OrderedJson out = OrderedJson::object();
  out["refresh_token"] = auth.refresh_token;
  if (auth.accounts_server) out["accounts_server"] = *auth.accounts_server;
  return compact_json(out);
}

std::optional<StoredAuth> load_stored_auth() {
  auto text = load_secret(kAuthTarget);
  if (!text) return std::nullopt;
  auto auth = read_stored_auth(*text);
  if (!auth || !auth->accounts_server) return auth;
  if (auth->accounts_server->empty()) {
    auth->accounts_server.reset();
  } else if (!is_allowed_accounts_server(*auth->accounts_server)) {
    // It would receive the refresh token and name the Recruit host of the candidates' data: the sign-in's
    // check holds for a record of an older build or one another program changed.
    return std::nullopt;
  }
  return auth;
}

std::optional<ClientCredentials> load_client_credentials() {
  auto text = load_secret(kClientTarget);
  if (!text) return std::nullopt;
  return read_client_credentials(*text);
}

bool zoho_is_connected() {
  auto auth = load_stored_auth();
  if (!auth) return false;
  if (auth->accounts_server) return true;
  return load_client_credentials().has_value();
}

Result<CredentialEntry> open_zoho_entry(const char* target) {
  auto entry = credential_entry(target);
  if (!entry.ok()) return make_error("Couldn't open the system keyring: " + entry.error().text);
  return std::move(entry).value();
}

}  // namespace parlavine::ats
