// The connector's commands besides the sign-in (signin.h): sending a recording on request, sending it again
// after the speaker names changed, the connection test and the disconnect.
//
// Threads: workers of the blocking pool.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::ats {

// Pushes (push_and_record), emits `ats-status` and answers the PushStatus. A failed push is an answer.
Result<OrderedJson> push_to_zoho(shell::Shell& shell, const std::string& folder);
// Pushes again only when the recording was filed (push_and_record_if_filed): the new PushStatus and its
// `ats-status`; null and nothing else otherwise.
Result<OrderedJson> sync_speakers_to_zoho(shell::Shell& shell, const std::string& folder);
// zoho_is_connected().
OrderedJson zoho_status();
// Forgets the cached token, deletes `zoho-recruit` and then `zoho-recruit-client` (a missing one counts as
// deleted), and only then revokes the refresh token at the stored accounts server (10 s, answer ignored);
// a sign-in that load_stored_auth() refuses is deleted and not revoked.
// Null, or "Couldn't open the system keyring: " / "Couldn't remove the Zoho sign-in: " + the keyring's text.
Result<OrderedJson> zoho_disconnect();

inline constexpr long kRevokeTimeoutMs = 10'000;

}  // namespace parlavine::ats
