#include "core/credentials.h"

#include <string.h>

#include <mutex>

#include "base/unicode.h"
#include "platform/keyring/keyring.h"

namespace parlavine {
namespace {

constexpr std::size_t kMaxSecretBytes = 2560;
constexpr std::size_t kMaxUser = 513;
constexpr std::size_t kMaxTarget = 32767;

std::mutex& keyring_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<keyring::Keyring>& keyring_slot() {
  static std::shared_ptr<keyring::Keyring> slot;
  return slot;
}

std::shared_ptr<keyring::Keyring> backend() {
  std::lock_guard<std::mutex> l(keyring_mutex());
  auto& slot = keyring_slot();
  if (!slot) slot = keyring::make_secret_service_keyring();
  return slot;
}

// Overwrites a copy of a secret before its memory is released.
void wipe(std::vector<std::uint8_t>& v) {
  if (!v.empty()) explicit_bzero(v.data(), v.size());
  v.clear();
}
void wipe(std::u16string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size() * sizeof(char16_t));
  s.clear();
}

CredentialError too_long(const char* name, std::size_t limit) {
  return {CredentialError::Kind::too_long, std::string("Value of '") + name +
                                               "' is longer than the platform limit of " + std::to_string(limit) +
                                               " chars"};
}

CredentialError failure(const keyring::Failure& f) {
  if (f.no_access) return {CredentialError::Kind::no_access, "Couldn't access platform storage: " + f.message};
  return {CredentialError::Kind::platform_failure, "Platform failure: " + f.message};
}

CredentialError absent() { return {CredentialError::Kind::absent, "No matching credential found"}; }

CredResult<std::monostate> store(const CredentialEntry& entry, keyring::Secret& secret) {
  auto answer = backend()->write(entry.service, entry.target, secret);
  wipe(secret.bytes);
  if (!answer.ok()) return failure(answer.failure);
  return std::monostate{};
}

}  // namespace

CredResult<CredentialEntry> credential_entry(std::string_view target) {
  if (target.size() > kMaxUser) return too_long("user", kMaxUser);
  // The composed name the keyring knows an entry by: target, ".", service.
  std::size_t composed = target.size() + 1 + std::string_view(kCredentialService).size();
  if (composed > kMaxTarget) return too_long("target", kMaxTarget);
  return CredentialEntry{std::string(target), kCredentialService};
}

CredResult<std::monostate> write_secret_text(const CredentialEntry& entry, std::string_view text) {
  std::u16string units = unicode::to_utf16(text);
  std::size_t encoded = units.size() * 2;
  wipe(units);
  if (encoded > kMaxSecretBytes) return too_long("password encoded as UTF-16", kMaxSecretBytes);
  keyring::Secret secret{std::vector<std::uint8_t>(text.begin(), text.end()), true};
  return store(entry, secret);
}

CredResult<std::monostate> write_secret_bytes(const CredentialEntry& entry, const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > kMaxSecretBytes) return too_long("secret", kMaxSecretBytes);
  keyring::Secret secret{bytes, false};
  return store(entry, secret);
}

CredResult<std::vector<std::uint8_t>> read_secret_bytes(const CredentialEntry& entry) {
  auto answer = backend()->read(entry.service, entry.target);
  if (!answer.ok()) return failure(answer.failure);
  if (!*answer.value) return absent();
  return std::move((*answer.value)->bytes);
}

CredResult<std::string> read_secret_text(const CredentialEntry& entry) {
  auto bytes = read_secret_bytes(entry);
  if (!bytes.ok()) return bytes.error();
  std::vector<std::uint8_t>& b = bytes.value();
  std::string text(b.begin(), b.end());
  wipe(b);
  if (!unicode::is_valid_utf8(text)) {
    explicit_bzero(text.data(), text.size());
    return CredentialError{CredentialError::Kind::bad_text, "Password data is not valid UTF-8"};
  }
  return text;
}

CredResult<std::monostate> remove_secret(const CredentialEntry& entry) {
  auto answer = backend()->remove(entry.service, entry.target);
  if (!answer.ok()) return failure(answer.failure);
  if (!*answer.value) return absent();
  return std::monostate{};
}

void set_credential_keyring(std::shared_ptr<keyring::Keyring> keyring) {
  std::lock_guard<std::mutex> l(keyring_mutex());
  keyring_slot() = std::move(keyring);
}

}  // namespace parlavine
