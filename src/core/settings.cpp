#include "core/settings.h"

#include <variant>

#include "base/paths.h"
#include "core/settings_keys.h"

namespace parlavine {

std::string_view privacy_mode_name(PrivacyMode mode) { return kPrivacyModeNames[static_cast<std::size_t>(mode)]; }

std::string_view byok_provider_name(ByokProvider provider) {
  return kByokProviderNames[static_cast<std::size_t>(provider)];
}

Settings default_settings() {
  Settings s;
  std::filesystem::path base = paths::desktop_dir().value_or(std::filesystem::path("."));
  s.save_location = paths::path_text(base / "YAVO Parlavine");
  return s;
}

namespace settings_keys {

Json write_field(const Settings& s, const Field& field) {
  return std::visit(
      [&](auto member) -> Json {
        using T = std::decay_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<T, PrivacyMode>) {
          return std::string(privacy_mode_name(s.*member));
        } else if constexpr (std::is_same_v<T, ByokProvider>) {
          return std::string(byok_provider_name(s.*member));
        } else if constexpr (std::is_same_v<T, std::vector<FixPair>>) {
          Json list = Json::array();
          for (const FixPair& f : s.*member) list.push_back(Json::array({f.from, f.to}));
          return list;
        } else {
          return s.*member;
        }
      },
      field);
}

}  // namespace settings_keys

std::string settings_compact_json(const Settings& settings) {
  OrderedJson out = OrderedJson::object();
  for (const auto& key : settings_keys::kKeys) {
    out[std::string(key.name)] = OrderedJson::parse(compact_json(settings_keys::write_field(settings, key.field)));
  }
  return compact_json(out);
}

Json settings_stored_form(const Settings& settings) {
  Json out = Json::object();
  for (const auto& key : settings_keys::kKeys) {
    out[std::string(key.name)] = settings_keys::write_field(settings, key.field);
  }
  return out;
}

}  // namespace parlavine
