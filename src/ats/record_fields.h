// The record rules of the connector's stored and received JSON records (sign-ins, token answers, search
// answers, zoho.json): an object whose known keys may come in any order (other keys skipped, a known key
// given twice makes the record unreadable), or an array of the values in field order.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"

namespace parlavine::ats {

// Reads the fields of `node`; take(i, value) reads field i and answers false for a value it refuses. An
// array must hold from `min_items` to names.size() values. Which fields were given, or nullopt when the
// record is unreadable.
std::optional<std::vector<bool>> read_record_fields(const json::Node& node, std::span<const std::string_view> names,
                                                    std::size_t min_items,
                                                    const std::function<bool(std::size_t, const json::Node&)>& take);

// A text or null (absent) into `slot`; false for any other value.
bool read_optional_text(const json::Node& value, std::optional<std::string>& slot);

}  // namespace parlavine::ats
