// JSON key-value store files (settings.json, meeting_prefs.json, calendar_auth.json, ...): a map from keys
// to JSON values, read from its file once per process on first opening and written back whole on save().
// A missing file, or one that is not a JSON object, opens as an empty map; an unreadable file is copied
// aside to "<name>.bad" before the first save replaces it. A save writes a temporary file beside the target
// and renames it over, so a failed save leaves the earlier file intact.
//
// Threads: any thread. Every get/set/remove/save is serialised under the store's own lock, so two saves never
// interleave in the file; no lock spans several calls.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::store {

class Store {
 public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::optional<Json> get(std::string_view key);
  bool has(std::string_view key);
  // Changes the map only; nothing reaches the file before save().
  void set(std::string_view key, Json value);
  // True when the key was there.
  bool remove(std::string_view key);
  // Writes the whole map as indented JSON (two spaces, no final line break), creating the folder first.
  // Fails with the system's text ("Read-only file system (os error 30)").
  Result<void> save();
  // The file holds a value its owner can't read: copy it to .bad before the next save replaces it.
  void keep_aside_on_save();
  const std::filesystem::path& path() const { return path_; }

  // Internal: use open_store().
  Store(std::filesystem::path path, Json map, bool keep_aside);

 private:
  std::mutex mu_;
  std::filesystem::path path_;
  Json map_;          // always an object
  bool keep_aside_;   // the file on disk could not be read: copy it to .bad before replacing it
};

// The process's one store for `file` (an absolute path); read from disk only on the first call for it.
std::shared_ptr<Store> open_store(const std::filesystem::path& file);
// The store `name` in the shell's data folder; fails with "unknown path" when that folder is not resolved.
Result<std::shared_ptr<Store>> open_store(shell::Shell& shell, std::string_view name);

// Tests: forgets every opened store, as if the process restarted.
void forget_open_stores_for_tests();

}  // namespace parlavine::store
