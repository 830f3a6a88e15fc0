// Strict reading of the calendar's JSON records by key: a key given twice, a wrong type or a missing required
// key spoils the record; keys that are not read are skipped.
//
// Threads: pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.h"

namespace parlavine::calendar {

enum class Presence {
  required,          // absent or null: a fault
  optional,          // absent: none; null: a fault
  optional_or_null,  // absent or null: none
};

class ObjectFields {
 public:
  // A fault when `node` is not an object or holds a key twice.
  explicit ObjectFields(const json::Node& node);
  // False once any read found a fault.
  bool ok() const { return ok_; }

  // The member's value; nullptr when it is absent, or null where that counts as none.
  const json::Node* member(std::string_view key, Presence presence);
  std::optional<std::string> text(std::string_view key, Presence presence);
  std::optional<std::int64_t> integer(std::string_view key, Presence presence);
  // Absent: `absent_value`; null: a fault.
  bool flag(std::string_view key, bool absent_value);

 private:
  const json::Node& node_;
  bool ok_ = true;
};

}  // namespace parlavine::calendar
