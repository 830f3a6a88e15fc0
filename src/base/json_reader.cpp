#include "base/json_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/unicode.h"

namespace parlavine::json {

Node::Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

namespace {

constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  ReadResult<Node> document() {
    auto leading = leading_value();
    if (!leading) return leading.error();
    if (auto fault = rest()) return std::move(*fault);
    return std::move(leading.value().value);
  }

  ReadResult<LeadingValue> leading_value() {
    LeadingValue out;
    if (!value(out.value, 0)) return take();
    out.end = i_;
    return out;
  }

  // From `offset` on only white space may follow.
  std::optional<ReadError> rest(std::size_t offset) {
    i_ = offset;
    return rest();
  }

 private:
  // Positions only move forward while parsing, so the line count is carried along from the last call.
  Position pos_of(std::size_t index) const {
    index = std::min(index, s_.size());
    if (index < scanned_) {
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; scanned_ < index; ++scanned_) {
      if (s_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return {line_, index - line_start_};
  }
  Position here() const { return pos_of(i_); }

  bool fail_at(std::size_t index, std::string message) {
    error_ = ReadError{std::move(message), pos_of(index)};
    return false;
  }
  // At the byte about to be read (as a peeking reader reports it).
  bool fail_peek(std::string message) { return fail_at(i_ + 1, std::move(message)); }
  ReadError take() { return std::move(*error_); }

  std::optional<ReadError> rest() {
    skip_ws();
    if (i_ >= s_.size()) return std::nullopt;
    fail_peek("trailing characters");
    return take();
  }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool value(Node& out, int depth) {
    skip_ws();
    out.start = here();
    if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing a value");
    char c = s_[i_];
    bool ok = false;
    switch (c) {
      case 'n': ok = ident("null"); out.kind = Node::Kind::Null; break;
      case 't': ok = ident("true"); out.kind = Node::Kind::Bool; out.boolean = true; break;
      case 'f': ok = ident("false"); out.kind = Node::Kind::Bool; out.boolean = false; break;
      case '"': ++i_; out.kind = Node::Kind::String; ok = string(out.text); break;
      case '[':
        if (depth >= kMaxDepth) return fail_peek("recursion limit exceeded");
        ++i_;
        ok = array(out, depth + 1);
        break;
      case '{':
        if (depth >= kMaxDepth) return fail_peek("recursion limit exceeded");
        ++i_;
        ok = object(out, depth + 1);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          ok = number(out);
        } else {
          return fail_peek("expected value");
        }
    }
    if (ok) out.end = here();
    return ok;
  }

  bool ident(std::string_view word) {
    for (char w : word) {
      if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing a value");
      if (s_[i_] != w) {
        ++i_;
        return fail_at(i_, "expected ident");
      }
      ++i_;
    }
    return true;
  }

  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing a string");
      char h = s_[i_++];
      int d = (h >= '0' && h <= '9')   ? h - '0'
              : (h >= 'a' && h <= 'f') ? h - 'a' + 10
              : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                       : -1;
      if (d < 0) return fail_at(i_, "invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  bool string(std::string& out) {
    std::size_t run = i_;
    while (true) {
      if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.append(s_.substr(run, i_ - run));
        ++i_;
        break;
      }
      if (c < 0x20) {
        ++i_;
        return fail_at(i_, "control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      out.append(s_.substr(run, i_ - run));
      ++i_;
      if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t u;
          if (!hex4(u)) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) return fail_at(i_, "lone leading surrogate in hex escape");
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              return fail_at(std::min(i_ + 1, s_.size()), "unexpected end of hex escape");
            }
            i_ += 2;
            std::uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail_at(i_, "lone leading surrogate in hex escape");
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          }
          out += unicode::encode_utf8(static_cast<char32_t>(u));
          break;
        }
        default:
          return fail_at(i_, "invalid escape");
      }
      run = i_;
    }
    if (!unicode::is_valid_utf8(out)) return fail_at(i_, "invalid unicode code point");
    return true;
  }

  bool number(Node& out) {
    std::size_t b = i_;
    bool neg = s_[i_] == '-';
    if (neg) ++i_;
    auto digit = [&](std::size_t k) { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; };
    if (!digit(i_)) {
      if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing a value");
      ++i_;
      return fail_at(i_, "invalid number");
    }
    if (s_[i_] == '0') {
      ++i_;
      if (digit(i_)) {
        ++i_;
        return fail_at(i_, "invalid number");
      }
    } else {
      while (digit(i_)) ++i_;
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (!digit(i_)) {
        if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing a value");
        ++i_;
        return fail_at(i_, "invalid number");
      }
      while (digit(i_)) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit(i_)) {
        if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing a value");
        ++i_;
        return fail_at(i_, "invalid number");
      }
      while (digit(i_)) ++i_;
    }
    std::string lit(s_.substr(b, i_ - b));
    if (!is_float) {
      errno = 0;
      if (neg) {
        long long v = std::strtoll(lit.c_str(), nullptr, 10);
        if (errno == 0) {
          out.kind = Node::Kind::Integer;
          out.integer = v;
          return true;
        }
      } else {
        unsigned long long v = std::strtoull(lit.c_str(), nullptr, 10);
        if (errno == 0) {
          out.kind = Node::Kind::Unsigned;
          out.unsigned_ = v;
          return true;
        }
      }
    }
    double d = std::strtod(lit.c_str(), nullptr);
    if (std::isinf(d)) return fail_at(i_, "number out of range");
    out.kind = Node::Kind::Float;
    out.number = d;
    return true;
  }

  bool array(Node& out, int depth) {
    out.kind = Node::Kind::Array;
    skip_ws();
    if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      Node item;
      if (!value(item, depth)) return false;
      out.items.push_back(std::move(item));
      skip_ws();
      if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing a list");
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return fail_peek("expected `,` or `]`");
      ++i_;
      skip_ws();
      if (i_ < s_.size() && s_[i_] == ']') return fail_peek("trailing comma");
    }
  }

  bool object(Node& out, int depth) {
    out.kind = Node::Kind::Object;
    skip_ws();
    if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing an object");
    if (s_[i_] == '}') {
      ++i_;
      return true;
    }
    while (true) {
      skip_ws();
      if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing an object");
      if (s_[i_] != '"') return fail_peek("key must be a string");
      ++i_;
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing an object");
      if (s_[i_] != ':') return fail_peek("expected `:`");
      ++i_;
      Node v;
      if (!value(v, depth)) return false;
      out.members.emplace_back(std::move(key), std::move(v));
      skip_ws();
      if (i_ >= s_.size()) return fail_at(s_.size(), "EOF while parsing an object");
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return fail_peek("expected `,` or `}`");
      ++i_;
      skip_ws();
      if (i_ < s_.size() && s_[i_] == '}') return fail_peek("trailing comma");
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::optional<ReadError> error_;
  mutable std::size_t scanned_ = 0, line_ = 1, line_start_ = 0;
};

}  // namespace

std::string ReadError::text() const {
  if (at.line == 0) return message;
  return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

std::string Node::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return std::string("boolean `") + (boolean ? "true" : "false") + "`";
    case Kind::Integer: return "integer `" + std::to_string(integer) + "`";
    case Kind::Unsigned: return "integer `" + std::to_string(unsigned_) + "`";
    case Kind::Float: return describe_float(number);
    case Kind::String: return describe_string(text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

Json Node::to_json() const {
  switch (kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return boolean;
    case Kind::Integer: return integer;
    case Kind::Unsigned: return unsigned_;
    case Kind::Float: return number;
    case Kind::String: return text;
    case Kind::Array: {
      Json a = Json::array();
      for (const Node& n : items) a.push_back(n.to_json());
      return a;
    }
    case Kind::Object: {
      Json o = Json::object();
      for (const auto& [k, n] : members) o[k] = n.to_json();
      return o;
    }
  }
  return nullptr;
}

ReadResult<Node> parse_document(std::string_view text) { return Parser(text).document(); }

ReadResult<LeadingValue> parse_leading_value(std::string_view text) { return Parser(text).leading_value(); }

std::optional<ReadError> trailing_fault(std::string_view text, std::size_t offset) {
  return Parser(text).rest(offset);
}

Position fault_position(const Node& node) { return node.is_container() ? node.start : node.end; }

ReadError type_fault(const Node& node, std::string_view expected) {
  return ReadError{invalid_type(node.describe(), expected), fault_position(node)};
}

ReadError fault_after(const Node& node, std::string message) { return ReadError{std::move(message), node.end}; }

ReadResult<std::string> read_string(const Node& node) {
  if (node.kind != Node::Kind::String) return type_fault(node, "a string");
  return node.text;
}

ReadResult<bool> read_bool(const Node& node) {
  if (node.kind != Node::Kind::Bool) return type_fault(node, "a boolean");
  return node.boolean;
}

ReadResult<std::int64_t> read_i64(const Node& node) {
  if (node.kind == Node::Kind::Integer) return node.integer;
  if (node.kind == Node::Kind::Unsigned) {
    if (node.unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return ReadError{invalid_value(node.describe(), "i64"), node.end};
    return static_cast<std::int64_t>(node.unsigned_);
  }
  return type_fault(node, "i64");
}

ReadResult<std::uint64_t> read_u64(const Node& node) {
  if (node.kind == Node::Kind::Unsigned) return node.unsigned_;
  if (node.kind == Node::Kind::Integer) return ReadError{invalid_value(node.describe(), "u64"), node.end};
  return type_fault(node, "u64");
}

ReadResult<double> read_f64(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Float: return node.number;
    case Node::Kind::Integer: return static_cast<double>(node.integer);
    case Node::Kind::Unsigned: return static_cast<double>(node.unsigned_);
    default: return type_fault(node, "f64");
  }
}

ReadResult<std::optional<std::string>> read_optional_string(const Node& node) {
  if (node.kind == Node::Kind::Null) return std::optional<std::string>();
  if (node.kind != Node::Kind::String) return type_fault(node, "a string");
  return std::optional<std::string>(node.text);
}

}  // namespace parlavine::json
