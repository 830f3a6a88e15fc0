// Test double of Clipboard: contents in memory, with injectable failures.
#pragma once

#include <mutex>

#include "platform/clipboard/clipboard.h"

namespace parlavine::clipboard {

inline constexpr const char* kTextTarget = "text/plain;charset=utf-8";

class FakeClipboard final : public Clipboard {
 public:
  Result<Snapshot> save() override {
    std::lock_guard<std::mutex> l(mu_);
    if (save_error) return make_error(*save_error);
    return contents_;
  }
  std::optional<std::string> text() override {
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& [target, data] : contents_.targets)
      if (target == kTextTarget) return data;
    return std::nullopt;
  }
  Result<void> set_text(const std::string& utf8) override {
    std::lock_guard<std::mutex> l(mu_);
    if (set_error) return make_error(*set_error);
    contents_ = Snapshot{{{kTextTarget, utf8}}};
    history_.push_back(utf8);
    return {};
  }
  Result<void> restore(const Snapshot& snapshot) override {
    std::lock_guard<std::mutex> l(mu_);
    if (restore_error) return make_error(*restore_error);
    contents_ = snapshot;
    return {};
  }

  void set_contents(Snapshot s) {
    std::lock_guard<std::mutex> l(mu_);
    contents_ = std::move(s);
  }
  Snapshot contents() {
    std::lock_guard<std::mutex> l(mu_);
    return contents_;
  }
  // Every text set_text put on the clipboard, in order.
  std::vector<std::string> history() {
    std::lock_guard<std::mutex> l(mu_);
    return history_;
  }

  std::optional<std::string> save_error;
  std::optional<std::string> set_error;
  std::optional<std::string> restore_error;

 private:
  std::mutex mu_;
  Snapshot contents_;
  std::vector<std::string> history_;
};

}  // namespace parlavine::clipboard
