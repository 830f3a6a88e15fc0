// Credential entries: one secret each (API keys, sign-in records) in the system keyring, under the service
// "com.parlavine.app" and a short target name ("byok-openai", "zoho-recruit", "calendar-microsoft-0", ...).
// Texts are stored as UTF-8, bytes unchanged. Limits: a secret of at most 2560 bytes; a text of at most
// 1280 UTF-16 code units.
//
// Threads: any thread. The keyring back end is set up once per process on first use (or set by a test);
// there is no lock per target: two writers of one target race and the last write stays.
// Library: parlavine_core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parlavine {

namespace keyring {
class Keyring;
}

inline constexpr const char* kCredentialService = "com.parlavine.app";

struct CredentialError {
  enum class Kind { absent, no_access, platform_failure, bad_text, too_long, no_back_end };
  Kind kind;
  // "No matching credential found", "Couldn't access platform storage: ...", "Platform failure: ...",
  // "Password data is not valid UTF-8", "Value of 'secret' is longer than the platform limit of 2560 chars".
  std::string text;
  bool absent() const { return kind == Kind::absent; }
};

template <typename T>
class [[nodiscard]] CredResult {
 public:
  CredResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  CredResult(CredentialError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const CredentialError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, CredentialError> v_;
};

struct CredentialEntry {
  std::string target;   // e.g. "byok-openai"
  std::string service;  // kCredentialService
};

// Opens the entry of `target`; touches no stored secret. Fails only for a target over 513 bytes ("user")
// or a composed name over 32767 bytes ("target").
CredResult<CredentialEntry> credential_entry(std::string_view target);

// Stores `text` (replacing what is there); over 1280 UTF-16 units: too long, nothing written.
CredResult<std::monostate> write_secret_text(const CredentialEntry& entry, std::string_view text);
// Stores `bytes`; over 2560 bytes: too long, nothing written.
CredResult<std::monostate> write_secret_bytes(const CredentialEntry& entry, const std::vector<std::uint8_t>& bytes);
// The stored text; absent when nothing is stored (a locked keyring also answers absent); bad text when the
// stored bytes are not UTF-8.
CredResult<std::string> read_secret_text(const CredentialEntry& entry);
CredResult<std::vector<std::uint8_t>> read_secret_bytes(const CredentialEntry& entry);
// Removes the secret; absent when there was none.
CredResult<std::monostate> remove_secret(const CredentialEntry& entry);

// Replaces the process's keyring back end (tests); nullptr restores the system keyring on next use.
void set_credential_keyring(std::shared_ptr<keyring::Keyring> keyring);

}  // namespace parlavine
