#include "ats/record_fields.h"

namespace parlavine::ats {

std::optional<std::vector<bool>> read_record_fields(const json::Node& node, std::span<const std::string_view> names,
                                                    std::size_t min_items,
                                                    const std::function<bool(std::size_t, const json::Node&)>& take) {
  std::vector<bool> seen(names.size(), false);
  if (node.kind == json::Node::Kind::Object) {
    for (const auto& [key, value] : node.members) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (key != names[i]) continue;
        if (seen[i] || !take(i, value)) return std::nullopt;
        seen[i] = true;
      }
    }
    return seen;
  }
  if (node.kind == json::Node::Kind::Array && node.items.size() >= min_items && node.items.size() <= names.size()) {
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      if (!take(i, node.items[i])) return std::nullopt;
      seen[i] = true;
    }
    return seen;
  }
  return std::nullopt;
}

bool read_optional_text(const json::Node& value, std::optional<std::string>& slot) {
  if (value.kind == json::Node::Kind::Null) return true;
  if (value.kind != json::Node::Kind::String) return false;
  slot = value.text;
  return true;
}

}  // namespace parlavine::ats
