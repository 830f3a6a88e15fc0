// Test double of Keyring: secrets in memory; `fail_next` makes calls fail with a chosen Failure.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/keyring/keyring.h"

namespace parlavine::keyring {

class FakeKeyring final : public Keyring {
 public:
  Answer<std::optional<Secret>> read(std::string_view service, std::string_view target) override {
    std::lock_guard<std::mutex> l(mu_);
    if (fail_) return {std::nullopt, *fail_};
    auto it = secrets_.find(key(service, target));
    if (it == secrets_.end()) return {std::optional<Secret>(), {}};
    return {std::optional<Secret>(it->second), {}};
  }
  Answer<bool> write(std::string_view service, std::string_view target, const Secret& secret) override {
    std::lock_guard<std::mutex> l(mu_);
    if (fail_) return {std::nullopt, *fail_};
    secrets_[key(service, target)] = secret;
    return {true, {}};
  }
  Answer<bool> remove(std::string_view service, std::string_view target) override {
    std::lock_guard<std::mutex> l(mu_);
    if (fail_) return {std::nullopt, *fail_};
    return {secrets_.erase(key(service, target)) > 0, {}};
  }

  // Every call fails with `f` until cleared (nullopt).
  void fail_with(std::optional<Failure> f) {
    std::lock_guard<std::mutex> l(mu_);
    fail_ = std::move(f);
  }
  // Puts raw bytes in place, as another tool might have written them.
  void put(std::string_view service, std::string_view target, Secret s) {
    std::lock_guard<std::mutex> l(mu_);
    secrets_[key(service, target)] = std::move(s);
  }
  std::size_t size() {
    std::lock_guard<std::mutex> l(mu_);
    return secrets_.size();
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view s, std::string_view t) {
    return {std::string(s), std::string(t)};
  }
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Secret> secrets_;
  std::optional<Failure> fail_;
};

}  // namespace parlavine::keyring
