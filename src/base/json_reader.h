// Strict typed JSON reading from text, with the reader's line and column. parse_document() turns text into a
// Node tree that keeps every member in document order (duplicates included) and where each value lies; typed
// readers walk the tree and report faults at the position where a streaming reader would have stopped.
//
// Positions: lines and columns count from 1; column = bytes of the line up to and including the last byte
// read (0 before the first byte of a line). ReadError::text() gives "<message> at line L column C", or the
// message alone when the position is unknown (line 0).
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace parlavine::json {

struct Position {
  std::size_t line = 0;  // 0: unknown
  std::size_t column = 0;
};

struct ReadError {
  std::string message;  // e.g. "missing field `folder`"
  Position at;
  std::string text() const;
  Error to_error() const { return make_error(text()); }
};

template <typename T>
class [[nodiscard]] ReadResult {
 public:
  ReadResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  ReadResult(ReadError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const ReadError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ReadError> v_;
};

struct Node {
  enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;     // Kind::Integer (negative numbers)
  std::uint64_t unsigned_ = 0;  // Kind::Unsigned (non-negative integers)
  double number = 0;            // Kind::Float (fractions, exponents, integers beyond 64 bits)
  std::string text;             // Kind::String, decoded
  std::vector<Node> items;      // Kind::Array
  std::vector<std::pair<std::string, Node>> members;  // Kind::Object, document order, duplicates kept
  Position start;  // last byte read before the value (where a reader peeking at it stands)
  Position end;    // the value's last byte

  // Declared here, defined in the .cpp: the members hold Nodes, and some compilers (clang 14 with
  // libstdc++'s constexpr vector) reject implicit ones while Node is still incomplete.
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  bool is_container() const { return kind == Kind::Array || kind == Kind::Object; }
  // Found-value description as in json.h ("string \"x\"", "sequence", ...).
  std::string describe() const;
  // Converts to a Json value (duplicate keys: the last wins).
  Json to_json() const;
};

// Parses one JSON document; only white space (space, tab, line feed, carriage return) may follow it.
// Syntax faults read like "expected value", "EOF while parsing a value", "trailing characters",
// "expected `,` or `}`", "key must be a string", "invalid escape", "invalid number", with their position.
ReadResult<Node> parse_document(std::string_view text);

// The first JSON value of a text and the byte offset just past it; what follows is not looked at, so a
// record reader can report its own faults before trailing_fault() reports what follows the value.
struct LeadingValue {
  Node value;
  std::size_t end = 0;
};
ReadResult<LeadingValue> parse_leading_value(std::string_view text);
// "trailing characters" at the first byte from `offset` on that is not white space; nullopt when none.
std::optional<ReadError> trailing_fault(std::string_view text, std::size_t offset);

// Where a type fault of `node` is reported: its end for scalars, its start for arrays and objects.
Position fault_position(const Node& node);
// "invalid type: <node's description>, expected <expected>" at fault_position(node).
ReadError type_fault(const Node& node, std::string_view expected);
// A message at the node's end (missing/duplicate fields, lengths, variants).
ReadError fault_after(const Node& node, std::string message);

// Typed reads; each fails with type_fault and the standard expectation: "a string", "a boolean", "i64",
// "u64", "f64". Integers out of range fail with "invalid value: integer `N`, expected i64" (or u64).
ReadResult<std::string> read_string(const Node& node);
ReadResult<bool> read_bool(const Node& node);
ReadResult<std::int64_t> read_i64(const Node& node);
ReadResult<std::uint64_t> read_u64(const Node& node);
ReadResult<double> read_f64(const Node& node);
// A string or null (absent).
ReadResult<std::optional<std::string>> read_optional_string(const Node& node);

}  // namespace parlavine::json
