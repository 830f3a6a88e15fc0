// The system keyring as the credential entries see it: secrets by target name under one service.
// The Linux back end is the Secret Service through libsecret (schema "com.parlavine.app.Credential",
// attributes `service` and `target`, label "YAVO Parlavine: " + target, default collection);
// FakeKeyring (fake_keyring.h) keeps secrets in memory for unit tests.
//
// Threads: every method may be called from any thread; calls block until the keyring answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavine::keyring {

struct Secret {
  std::vector<std::uint8_t> bytes;
  bool is_text = false;  // stored as text/plain (UTF-8)
};

struct Failure {
  bool no_access = false;  // the keyring can't be reached or is locked
  std::string message;     // the keyring's own text, e.g. "Cannot create an item in a locked collection"
};

template <typename T>
struct Answer {
  std::optional<T> value;  // set on success
  Failure failure;         // when !value
  bool ok() const { return value.has_value(); }
};

class Keyring {
 public:
  Keyring() = default;
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;
  virtual ~Keyring() = default;

  // The secret under (service, target); an inner nullopt when none is stored.
  virtual Answer<std::optional<Secret>> read(std::string_view service, std::string_view target) = 0;
  // Creates or replaces the secret.
  virtual Answer<bool> write(std::string_view service, std::string_view target, const Secret& secret) = 0;
  // True when a secret was removed, false when there was none.
  virtual Answer<bool> remove(std::string_view service, std::string_view target) = 0;
};

// The Secret Service back end (needs DBUS_SESSION_BUS_ADDRESS at call time, not at creation).
std::unique_ptr<Keyring> make_secret_service_keyring();

}  // namespace parlavine::keyring
