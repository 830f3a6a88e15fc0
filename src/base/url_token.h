// Random tokens for URLs (sign-in states, PKCE verifiers) and the base64url form they travel in.
// Threads: any thread; the random bytes come from the operating system's generator (getrandom).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlavine {

// `count` bytes from the operating system's cryptographically secure generator. Ends the process when the
// system has none to give (a predictable token would be worse than no sign-in).
std::string random_bytes(std::size_t count);
// RFC 4648 section 5 (A-Z a-z 0-9 - _), without "=" padding.
std::string base64url_encode(std::string_view bytes);
// base64url_encode(random_bytes(count)): 32 bytes give 43 characters, 16 give 22.
std::string random_url_token(std::size_t count);

}  // namespace parlavine
