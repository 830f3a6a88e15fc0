#include "platform/store/store.h"

#include <fstream>
#include <map>
#include <sstream>

#include "base/file_write.h"
#include "base/log.h"
#include "base/os_error.h"
#include "platform/shell/shell.h"

namespace parlavine::store {
namespace {

std::mutex& registry_mutex() {
  static std::mutex mu;
  return mu;
}

std::map<std::filesystem::path, std::shared_ptr<Store>>& registry() {
  static std::map<std::filesystem::path, std::shared_ptr<Store>> stores;
  return stores;
}

// The file's map, and whether a file exists that could not be read as a JSON object.
std::pair<Json, bool> load_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {Json::object(), false};
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  if (!in.good() && !in.eof()) {
    log_line("store: couldn't read " + file.string() + "; starting empty");
    return {Json::object(), true};
  }
  auto parsed = parse_json(buf.str());
  if (!parsed || !parsed->is_object()) {
    log_line("store: " + file.string() + " is not a JSON object; starting empty");
    return {Json::object(), true};
  }
  return {std::move(*parsed), false};
}

// Copies an unreadable store file to the first free "<name>.bad", "<name>.bad.2", ... before it is replaced.
Result<void> keep_aside(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  for (int i = 1; i < 1000; ++i) {
    std::filesystem::path bad = file;
    bad += i == 1 ? std::string(".bad") : ".bad." + std::to_string(i);
    if (std::filesystem::exists(bad, ec)) continue;
    if (!std::filesystem::copy_file(file, bad, ec)) return os_error(ec, "copy to " + bad.string());
    log_line("store: kept the unreadable " + file.filename().string() + " as " + bad.filename().string());
    return {};
  }
  return make_error("Too many unreadable copies of " + file.filename().string());
}

}  // namespace

Store::Store(std::filesystem::path path, Json map, bool keep_aside)
    : path_(std::move(path)), map_(std::move(map)), keep_aside_(keep_aside) {}

std::optional<Json> Store::get(std::string_view key) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return *it;
}

bool Store::has(std::string_view key) {
  std::lock_guard<std::mutex> l(mu_);
  return map_.contains(key);
}

void Store::set(std::string_view key, Json value) {
  std::lock_guard<std::mutex> l(mu_);
  map_[std::string(key)] = std::move(value);
}

bool Store::remove(std::string_view key) {
  std::lock_guard<std::mutex> l(mu_);
  return map_.erase(std::string(key)) > 0;
}

void Store::keep_aside_on_save() {
  std::lock_guard<std::mutex> l(mu_);
  keep_aside_ = true;
}

Result<void> Store::save() {
  std::lock_guard<std::mutex> l(mu_);
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return os_error(ec, "create " + path_.parent_path().string());
  if (keep_aside_) {
    PV_TRY_VOID(keep_aside(path_));
    keep_aside_ = false;
  }
  return write_file_atomically(path_, pretty_json(map_), 0600);
}

std::shared_ptr<Store> open_store(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> l(registry_mutex());
  auto& stores = registry();
  auto it = stores.find(file);
  if (it != stores.end()) return it->second;
  auto [map, unreadable] = load_file(file);
  auto store = std::make_shared<Store>(file, std::move(map), unreadable);
  stores.emplace(file, store);
  return store;
}

Result<std::shared_ptr<Store>> open_store(shell::Shell& shell, std::string_view name) {
  std::filesystem::path dir = shell.data_dir();
  if (dir.empty()) return make_error("unknown path");
  return open_store(dir / name);
}

void forget_open_stores_for_tests() {
  std::lock_guard<std::mutex> l(registry_mutex());
  registry().clear();
}

}  // namespace parlavine::store
