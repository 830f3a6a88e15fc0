#include <set>

#include "core/settings.h"
#include "core/settings_keys.h"

namespace parlavine {
namespace settings_keys {
namespace {

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return make_error(json::invalid_type(json::describe(v), "a string"));
  return v.get<std::string>();
}

Result<bool> read_boolean(const Json& v) {
  if (!v.is_boolean()) return make_error(json::invalid_type(json::describe(v), "a boolean"));
  return v.get<bool>();
}

}  // namespace

Result<std::vector<FixPair>> read_fixes(const Json& v) {
  if (!v.is_array()) return make_error(json::invalid_type(json::describe(v), "a sequence"));
  std::vector<FixPair> out;
  for (const Json& pair : v) {
    if (!pair.is_array()) return make_error(json::invalid_type(json::describe(pair), "a tuple of size 2"));
    std::string parts[2];
    std::size_t n = std::min<std::size_t>(pair.size(), 2);
    for (std::size_t i = 0; i < n; ++i) {
      PV_TRY(parts[i], read_text(pair[i]));
    }
    if (pair.size() < 2) return make_error(json::invalid_length(pair.size(), "a tuple of size 2"));
    if (pair.size() > 2) return make_error(json::invalid_length(pair.size(), "fewer elements in array"));
    out.push_back({std::move(parts[0]), std::move(parts[1])});
  }
  return out;
}

Result<void> read_field(const Json& value, Settings& s, const Field& field) {
  return std::visit(
      [&](auto member) -> Result<void> {
        using T = std::decay_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<T, PrivacyMode>) {
          PV_TRY(std::size_t i, read_enum(value, kPrivacyModeNames));
          s.*member = static_cast<PrivacyMode>(i);
        } else if constexpr (std::is_same_v<T, ByokProvider>) {
          PV_TRY(std::size_t i, read_enum(value, kByokProviderNames));
          s.*member = static_cast<ByokProvider>(i);
        } else if constexpr (std::is_same_v<T, std::vector<FixPair>>) {
          PV_TRY(s.*member, read_fixes(value));
        } else if constexpr (std::is_same_v<T, bool>) {
          PV_TRY(s.*member, read_boolean(value));
        } else {
          PV_TRY(s.*member, read_text(value));
        }
        return {};
      },
      field);
}

}  // namespace settings_keys

Result<std::size_t> read_enum(const Json& value, std::span<const std::string_view> names) {
  auto find = [&](const std::string& name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return make_error(json::unknown_variant(name, names));
  };
  if (value.is_string()) return find(value.get<std::string>());
  if (value.is_object()) {
    if (value.size() != 1) return make_error(json::invalid_value("map", "map with a single key"));
    auto it = value.begin();
    PV_TRY(std::size_t i, find(it.key()));
    if (!it.value().is_null()) return make_error(json::invalid_type(json::describe(it.value()), "unit"));
    return i;
  }
  return make_error(json::invalid_type(json::describe(value), "string or map"));
}

Result<ByokProvider> read_provider_arg(const Json& value) {
  PV_TRY(std::size_t i, read_enum(value, kByokProviderNames));
  return static_cast<ByokProvider>(i);
}

Result<Settings> read_settings(const Json& value) {
  using settings_keys::kKeys;
  Settings out;
  std::set<std::string_view> seen;
  if (value.is_object()) {
    // Json keeps members in ascending byte order of their keys: the first faulty key in that order wins.
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (const auto& key : kKeys) {
        if (key.name != it.key()) continue;
        PV_TRY_VOID(settings_keys::read_field(it.value(), out, key.field));
        seen.insert(key.name);
      }
    }
  } else if (value.is_array()) {
    std::size_t n = std::min(value.size(), kKeys.size());
    for (std::size_t i = 0; i < n; ++i) {
      PV_TRY_VOID(settings_keys::read_field(value[i], out, kKeys[i].field));
      seen.insert(kKeys[i].name);
    }
    if (value.size() > kKeys.size()) return make_error(json::invalid_length(value.size(), "fewer elements in array"));
  } else {
    return make_error(json::invalid_type(json::describe(value), "struct Settings"));
  }
  if (seen.size() < kKeys.size()) {
    const Settings defaults = default_settings();
    for (const auto& key : kKeys) {
      if (seen.count(key.name)) continue;
      std::visit([&](auto member) { out.*member = defaults.*member; }, key.field);
    }
  }
  return out;
}

}  // namespace parlavine
