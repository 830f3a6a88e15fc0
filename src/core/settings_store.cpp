#include <mutex>

#include "ats/zoho.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "core/unicode.h"
#include "dictation/dictation.h"
#include "platform/store/store.h"

namespace parlavine {
namespace {

constexpr std::string_view kStoreFile = "settings.json";
constexpr std::string_view kKey = "settings";

Result<void> create_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(folder), ec);
  if (ec) return os_error(ec, "create " + folder);
  return {};
}

// The stored list of learned fixes, read alone from a stored record that may fail elsewhere.
std::vector<FixPair> stored_fixes_of(const Json& stored) {
  if (stored.is_object()) {
    auto it = stored.find("learned_fixes");
    if (it == stored.end()) return {};
    auto fixes = settings_keys::read_fixes(*it);
    return fixes.ok() ? std::move(fixes).value() : std::vector<FixPair>{};
  }
  if (stored.is_array() && stored.size() > 19) {
    auto fixes = settings_keys::read_fixes(stored[19]);
    return fixes.ok() ? std::move(fixes).value() : std::vector<FixPair>{};
  }
  return {};
}

}  // namespace

Result<Settings> load_settings(shell::Shell& shell) {
  PV_TRY(auto store, store::open_store(shell, kStoreFile));
  std::optional<Json> stored = store->get(kKey);
  if (!stored) return default_settings();
  bool has_ats = stored->is_object() && stored->contains("ats_provider");
  PV_TRY(Settings settings, read_settings(*stored));
  if (!has_ats && ats::zoho_is_connected()) settings.ats_provider = "zoho_recruit";
  return settings;
}

Result<void> persist_settings(shell::Shell& shell, Settings settings) {
  // Saves run one at a time, so the learned-fixes rule and the write of one save never mix with another's.
  static std::mutex save_mu;
  {
    std::lock_guard<std::mutex> lock(save_mu);
    if (settings.learned_fixes.empty()) {
      auto current = load_settings(shell);
      if (current.ok()) {
        settings.learned_fixes = std::move(current.value().learned_fixes);
      } else if (auto opened = store::open_store(shell, kStoreFile); opened.ok()) {
        // The stored record can't be read as a whole: keep its list of fixes if that part still reads.
        if (auto stored = opened.value()->get(kKey)) settings.learned_fixes = stored_fixes_of(*stored);
      }
    }
    PV_TRY(auto store, store::open_store(shell, kStoreFile));
    store->set(kKey, settings_stored_form(settings));
    PV_TRY_VOID(store->save());
    if (!settings.save_location.empty()) PV_TRY_VOID(create_folder(settings.save_location));
    if (!unicode::is_blank(settings.private_save_location)) PV_TRY_VOID(create_folder(settings.private_save_location));
  }
  setup_dictation(shell);
  return {};
}

}  // namespace parlavine
