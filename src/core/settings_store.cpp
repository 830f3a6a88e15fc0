#include <mutex>

#include "base/log.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "core/settings.h"
#include "core/settings_keys.h"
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

std::mutex g_hooks_mu;
SettingsHooks g_hooks;

SettingsHooks hooks() {
  std::lock_guard<std::mutex> l(g_hooks_mu);
  return g_hooks;
}

}  // namespace

void install_settings_hooks(SettingsHooks h) {
  std::lock_guard<std::mutex> l(g_hooks_mu);
  g_hooks = std::move(h);
}

Result<Settings> load_settings(shell::Shell& shell) {
  PV_TRY(auto store, store::open_store(shell, kStoreFile));
  std::optional<Json> stored = store->get(kKey);
  if (!stored) return default_settings();
  bool has_ats = stored->is_object() && stored->contains("ats_provider");
  PV_TRY(Settings settings, read_settings(*stored));
  if (!has_ats) {
    auto connected = hooks().ats_connected;
    if (connected && connected()) settings.ats_provider = "zoho_recruit";
  }
  return settings;
}

namespace {

// Saves run one at a time, so the learned-fixes rule and the write of one save never mix with another's.
std::mutex& save_mutex() {
  static std::mutex mu;
  return mu;
}

Result<void> persist_locked(shell::Shell& shell, Settings settings) {
  PV_TRY(auto store, store::open_store(shell, kStoreFile));
  std::optional<Json> stored = store->get(kKey);
  // A stored record that can't be read stays recoverable in settings.json.bad.
  bool unreadable = stored && !read_settings(*stored).ok();
  if (unreadable) store->keep_aside_on_save();
  if (settings.learned_fixes.empty()) {
    // Keep the stored fixes, also from a record that fails elsewhere.
    if (!unreadable) {
      auto current = load_settings(shell);
      if (current.ok()) settings.learned_fixes = std::move(current.value().learned_fixes);
    } else {
      settings.learned_fixes = stored_fixes_of(*stored);
    }
  }
  store->set(kKey, settings_stored_form(settings));
  PV_TRY_VOID(store->save());
  if (!settings.save_location.empty()) PV_TRY_VOID(create_folder(settings.save_location));
  if (!unicode::is_blank(settings.private_save_location)) PV_TRY_VOID(create_folder(settings.private_save_location));
  return {};
}

}  // namespace

Result<void> persist_settings(shell::Shell& shell, Settings settings) {
  {
    std::lock_guard<std::mutex> lock(save_mutex());
    PV_TRY_VOID(persist_locked(shell, std::move(settings)));
  }
  if (auto after_save = hooks().after_save) after_save(shell);
  return {};
}

Result<void> update_settings(shell::Shell& shell, const std::function<bool(Settings&)>& change) {
  {
    std::lock_guard<std::mutex> lock(save_mutex());
    PV_TRY(Settings settings, load_settings(shell));
    if (!change(settings)) return {};
    PV_TRY_VOID(persist_locked(shell, std::move(settings)));
  }
  if (auto after_save = hooks().after_save) after_save(shell);
  return {};
}

}  // namespace parlavine
