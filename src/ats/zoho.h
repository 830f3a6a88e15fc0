// The Zoho Recruit sign-in as the keyring keeps it: `zoho-recruit` holds the current sign-in (StoredAuth),
// `zoho-recruit-client` the client credentials of an earlier sign-in method (read, never written).
//
// Threads: any thread. Each call reads the keyring afresh; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/credentials.h"

namespace parlavine::ats {

inline constexpr const char* kAuthTarget = "zoho-recruit";
inline constexpr const char* kClientTarget = "zoho-recruit-client";

// The secret of `zoho-recruit`.
struct StoredAuth {
  std::string refresh_token;
  std::optional<std::string> accounts_server;  // absent in sign-ins of earlier versions
};

// The secret of `zoho-recruit-client`, written by an earlier sign-in method and only read now.
struct ClientCredentials {
  std::string client_id;
  std::string client_secret;
};

// Strict record readers: object (any key order, unknown keys ignored, a repeated key or trailing text makes
// it unreadable) or array of values in field order. Nothing for unreadable text.
std::optional<StoredAuth> read_stored_auth(std::string_view text);
std::optional<ClientCredentials> read_client_credentials(std::string_view text);
// Compact JSON, "refresh_token" first, "accounts_server" only when present.
std::string stored_auth_text(const StoredAuth& auth);

// The same from the keyring; nothing on any failure. An empty stored accounts server reads as absent: no
// request can go to it. A stored accounts server off the allow-list (is_allowed_accounts_server) makes the
// sign-in read as nothing, so it is not connected and nothing is sent to that server.
std::optional<StoredAuth> load_stored_auth();
std::optional<ClientCredentials> load_client_credentials();

// True when `zoho-recruit` holds a readable sign-in that names its accounts server, or `zoho-recruit-client`
// holds readable client credentials. False on any failure. No network request.
bool zoho_is_connected();

// Opens an entry, or "Couldn't open the system keyring: " + the keyring's text.
Result<CredentialEntry> open_zoho_entry(const char* target);

}  // namespace parlavine::ats
