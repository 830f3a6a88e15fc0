// Zoho Recruit connector, least form: the sign-in is not built yet and a push ends not connected (push.h). Whether a sign-in is stored
// is read from the credential entries `zoho-recruit` (StoredAuth) and `zoho-recruit-client`
// (ClientCredentials), and disconnecting removes both.
//
// Threads: any thread. Each call reads the keyring afresh; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::ats {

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
// The same from the keyring; nothing on any failure.
std::optional<StoredAuth> load_stored_auth();
std::optional<ClientCredentials> load_client_credentials();

// True when `zoho-recruit` holds a readable sign-in that names its accounts server, or `zoho-recruit-client`
// holds readable client credentials. False on any failure. No network request.
bool zoho_is_connected();

// Commands.
Result<OrderedJson> zoho_connect();
OrderedJson zoho_status();
// Removes both entries (a missing one counts as removed); "Couldn't remove the Zoho sign-in: " + cause.
Result<OrderedJson> zoho_disconnect();
Result<OrderedJson> push_to_zoho(shell::Shell& shell, const std::string& folder);
Result<OrderedJson> sync_speakers_to_zoho(shell::Shell& shell, const std::string& folder);

inline constexpr const char* kConnectNotAvailable = "Connecting to Zoho isn't available yet. Please try again later.";

}  // namespace parlavine::ats
