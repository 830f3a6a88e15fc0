#include "ats/zoho.h"

#include <array>

#include "base/json.h"
#include "base/json_reader.h"

namespace parlavine::ats {

namespace {

struct Field {
  std::string_view name;
  bool required;
};

// Reads an object or array of text fields by the record rules; nothing when unreadable.
template <std::size_t N>
std::optional<std::array<std::optional<std::string>, N>> read_text_record(std::string_view text,
                                                                          const std::array<Field, N>& fields) {
  auto doc = json::parse_document(text);
  if (!doc.ok()) return std::nullopt;
  const json::Node& node = doc.value();
  std::array<std::optional<std::string>, N> values;
  std::array<bool, N> seen{};
  auto take = [&](std::size_t i, const json::Node& value) {
    if (value.kind == json::Node::Kind::Null && !fields[i].required) return true;
    if (value.kind != json::Node::Kind::String) return false;
    values[i] = value.text;
    return true;
  };
  if (node.kind == json::Node::Kind::Object) {
    for (const auto& [key, value] : node.members) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key != fields[i].name) continue;
        if (seen[i] || !take(i, value)) return std::nullopt;
        seen[i] = true;
      }
    }
  } else if (node.kind == json::Node::Kind::Array) {
    if (node.items.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      if (!take(i, node.items[i])) return std::nullopt;
      seen[i] = true;
    }
  } else {
    return std::nullopt;
  }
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
  if (auth && auth->accounts_server && auth->accounts_server->empty()) auth->accounts_server.reset();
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
