// The Zoho Recruit sign-in (`zoho_connect`): the browser goes through the maker's sign-in relay, which
// holds the OAuth client, and comes back to a loopback listener of ours with a one-time code, the user's
// accounts server and our state. The accounts server must be https and one of the allowed Zoho hosts
// (zoho_hosts.h) before anything is sent to or stored for it. The code is exchanged at the relay, the
// refresh token stored with the accounts server in `zoho-recruit`, and only then does the browser's page
// say that Zoho Recruit is connected; otherwise it says what went wrong.
//
// Threads: a worker of the blocking pool; blocks up to the deadline plus two 30 s requests.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace parlavine::ats {

using QueryPair = std::pair<std::string, std::string>;

// Cuts a query at every "&" (empty pieces included) and each piece at its first "="; the key stays as it
// is, the value has "+" made a space and is then percent-decoded.
std::vector<QueryPair> query_pairs(std::string_view query);
// The value of the first pair with exactly this key.
std::optional<std::string> query_value(const std::vector<QueryPair>& pairs, std::string_view key);

// The whole HTTP answer for the browser: 200, the page with `message` (& < > escaped).
std::string answer_page(std::string_view message);

// What the browser's redirect says: the code and the accounts server to exchange it for, or the message
// that ends the sign-in.
struct RedirectVerdict {
  std::optional<std::string> code;
  std::string accounts_server;
  std::string message;  // the failure when there is no code
};
RedirectVerdict judge_redirect(const std::vector<QueryPair>& pairs, std::string_view state);

struct SignInEnv {
  // Opens the address in the user's browser (the shell's opener).
  std::function<Result<void>(const std::string& url)> open_url;
  std::chrono::milliseconds deadline{300'000};
};

// Null once the sign-in is stored; else the text of what went wrong.
Result<OrderedJson> zoho_connect(const SignInEnv& env);

inline constexpr const char* kConnectedText =
    "Zoho Recruit is connected. You can close this tab and go back to YAVO Parlavine.";

}  // namespace parlavine::ats
