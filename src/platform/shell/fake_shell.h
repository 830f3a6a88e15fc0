// Test double of Shell: records events and window calls; folders point at a test's temporary folder.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace parlavine::shell {

class FakeShell final : public Shell {
 public:
  struct Event {
    std::string label;  // empty: every window
    std::string name;
    nlohmann::json payload;
    std::string text;  // the payload as the pages receive it, keys in the order they were given
  };

  explicit FakeShell(std::filesystem::path root, std::filesystem::path resources = {})
      : root_(std::move(root)), resources_(std::move(resources)) {}

  void emit(std::string_view event, const nlohmann::json& payload) override { record_event("", event, payload); }
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
    record_event(label, event, payload);
  }
  void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) override {
    record_event("", event, payload);
  }
  void emit_ordered_to(std::string_view label, std::string_view event,
                       const nlohmann::ordered_json& payload) override {
    record_event(label, event, payload);
  }
  bool create_window(const WindowOptions& options) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!windows_.insert(options.label).second) return false;
    created_.push_back(options);
    return true;
  }
  bool window_exists(std::string_view label) override {
    std::lock_guard<std::mutex> l(mu_);
    return windows_.count(std::string(label)) > 0;
  }
  void show_window(std::string_view label) override { record("show", label); }
  void hide_window(std::string_view label) override { record("hide", label); }
  void close_window(std::string_view label) override {
    std::lock_guard<std::mutex> l(mu_);
    windows_.erase(std::string(label));
    calls_.push_back("close " + std::string(label));
  }
  void focus_window(std::string_view label) override { record("focus", label); }
  void request_attention(std::string_view label) override { record("attention", label); }

  std::optional<MonitorInfo> primary_monitor() override {
    std::lock_guard<std::mutex> l(mu_);
    return monitor_;
  }
  void set_primary_monitor(std::optional<MonitorInfo> monitor) {
    std::lock_guard<std::mutex> l(mu_);
    monitor_ = monitor;
  }
  std::optional<std::string> pick_folder() override {
    record("pick_folder", "");
    std::lock_guard<std::mutex> l(mu_);
    return picked_folder_;
  }
  Result<void> open_url(std::string_view url) override {
    record("open_url", url);
    std::function<Result<void>(std::string)> opener;
    {
      std::lock_guard<std::mutex> l(mu_);
      opener = opener_;
    }
    if (opener) return opener(std::string(url));
    return {};
  }
  // Plays the default handler: open_url() hands the address to `opener` and answers what it answers.
  void set_opener(std::function<Result<void>(std::string)> opener) {
    std::lock_guard<std::mutex> l(mu_);
    opener_ = std::move(opener);
  }
  Result<void> reveal_path(const std::filesystem::path& path) override {
    record("reveal", path.string());
    return {};
  }
  Result<void> restart() override {
    record("restart", "");
    return {};
  }
  // What the next pick_folder() answers (nullopt: cancelled).
  void set_picked_folder(std::optional<std::string> folder) {
    std::lock_guard<std::mutex> l(mu_);
    picked_folder_ = std::move(folder);
  }

  std::filesystem::path data_dir() const override { return root_ / "data"; }
  std::filesystem::path local_data_dir() const override { return root_ / "data"; }
  std::filesystem::path resource_dir() const override { return resources_; }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }
  std::vector<WindowOptions> created() {
    std::lock_guard<std::mutex> l(mu_);
    return created_;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

 private:
  void record_event(std::string_view label, std::string_view event, const nlohmann::json& payload) {
    std::lock_guard<std::mutex> l(mu_);
    events_.push_back({std::string(label), std::string(event), payload, payload_text(payload)});
  }
  void record_event(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
    std::string text = payload_text(payload);
    std::lock_guard<std::mutex> l(mu_);
    events_.push_back({std::string(label), std::string(event), nlohmann::json::parse(text), std::move(text)});
  }
  void record(const char* what, std::string_view label) {
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back(label.empty() ? std::string(what) : std::string(what) + " " + std::string(label));
  }

  std::filesystem::path root_, resources_;
  std::mutex mu_;
  std::vector<Event> events_;
  std::vector<WindowOptions> created_;
  std::vector<std::string> calls_;
  std::set<std::string> windows_;
  std::optional<std::string> picked_folder_;
  std::optional<MonitorInfo> monitor_;
  std::function<Result<void>(std::string)> opener_;
};

}  // namespace parlavine::shell
