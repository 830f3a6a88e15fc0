#include "calendar/json_fields.h"

#include <set>

namespace parlavine::calendar {

ObjectFields::ObjectFields(const json::Node& node) : node_(node) {
  if (node.kind != json::Node::Kind::Object) {
    ok_ = false;
    return;
  }
  std::set<std::string_view> seen;
  for (const auto& [key, value] : node.members)
    if (!seen.insert(key).second) ok_ = false;
}

const json::Node* ObjectFields::member(std::string_view key, Presence presence) {
  if (!ok_) return nullptr;
  const json::Node* found = nullptr;
  for (const auto& [k, value] : node_.members)
    if (k == key) found = &value;
  if (!found) {
    if (presence == Presence::required) ok_ = false;
    return nullptr;
  }
  if (found->kind == json::Node::Kind::Null) {
    if (presence != Presence::optional_or_null) ok_ = false;
    return nullptr;
  }
  return found;
}

std::optional<std::string> ObjectFields::text(std::string_view key, Presence presence) {
  const json::Node* n = member(key, presence);
  if (!n) return std::nullopt;
  if (n->kind != json::Node::Kind::String) {
    ok_ = false;
    return std::nullopt;
  }
  return n->text;
}

std::optional<std::int64_t> ObjectFields::integer(std::string_view key, Presence presence) {
  const json::Node* n = member(key, presence);
  if (!n) return std::nullopt;
  auto value = json::read_i64(*n);
  if (!value.ok()) {
    ok_ = false;
    return std::nullopt;
  }
  return value.value();
}

bool ObjectFields::flag(std::string_view key, bool absent_value) {
  const json::Node* n = member(key, Presence::optional);
  if (!n) return absent_value;
  if (n->kind != json::Node::Kind::Bool) {
    ok_ = false;
    return absent_value;
  }
  return n->boolean;
}

}  // namespace parlavine::calendar
