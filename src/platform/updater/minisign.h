// minisign signatures (Ed25519 through libsodium): the plain "Ed" form over the file and the prehashed "ED"
// form over its BLAKE2b-512 digest, plus the global signature over the trusted comment.
//
// Threads: pure functions (libsodium is initialised on first use).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace parlavine::updater {

// Decodes standard base64, skipping whitespace; fails on anything else.
Result<std::string> decode_base64(std::string_view text);

// Checks `data` against a .minisig file text with a minisign public-key file text (both as the files hold
// them: an untrusted comment line, then the base64 line; the signature also carries the trusted comment and
// its global signature). Fails with a sentence for an unsigned, malformed, wrong-key or non-matching
// signature.
Result<void> verify_minisign(std::string_view data, std::string_view signature_file,
                             std::string_view public_key_file);
// The same for a file's contents, read in pieces (the prehashed form never holds the whole file).
Result<void> verify_minisign_file(const std::filesystem::path& file, std::string_view signature_file,
                                  std::string_view public_key_file);

}  // namespace parlavine::updater
