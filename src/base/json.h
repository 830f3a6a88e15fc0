// JSON in one place: the two value types, compact and indented text, and the pieces of reader error texts
// ("invalid type: string \"x\", expected a boolean") that every typed reader shares.
//
// Json keeps object members in ascending byte order of their keys (a duplicate key keeps its last value);
// OrderedJson keeps them in insertion order, for compact answers in declaration order.
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlavine {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text without whitespace; invalid UTF-8 inside strings becomes U+FFFD. Never throws.
std::string compact_json(const Json& value);
std::string compact_json(const OrderedJson& value);
// Two spaces per level, one member or element per line, "key": value, [] and {} when empty, no final line
// break. Invalid UTF-8 becomes U+FFFD. Never throws.
std::string pretty_json(const Json& value);
// Parsed value, or nullopt when `text` is not one JSON document. Never throws.
std::optional<Json> parse_json(std::string_view text);

namespace json {

// Found-value descriptions: "null", "boolean `true`", "integer `-3`", "floating point `1.5`" (whole values
// as "1.0"), "string \"a\\\"b\"", "sequence", "map".
std::string describe(const Json& value);
std::string describe_string(std::string_view text);  // "string " + quoted(text)
std::string describe_float(double value);            // "floating point `...`"
// Quoted with the reader's escapes: \" \\ \t \n \r \0, \u{hex} for unprintable characters and combining marks.
std::string quoted(std::string_view text);

// "invalid type: <found>, expected <expected>"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length <count>, expected <expected>"
std::string invalid_length(std::size_t count, std::string_view expected);
// "unknown variant `<found>`, expected one of `a`, `b`" ("expected `a`" for one name, "there are no
// variants" for none).
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);
// "missing field `<name>`", "duplicate field `<name>`"
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

}  // namespace json
}  // namespace parlavine
