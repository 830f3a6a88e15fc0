// The strict JSON reader: a document that reads is written compactly and read again to the same value;
// every position it reports lies inside the text; a leading value ends where the reader says.
#include <vector>

#include "base/json.h"
#include "base/json_reader.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

namespace {

// Where each line ends (the byte offset of its line feed, or of the text's end).
std::vector<std::size_t> line_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') ends.push_back(i);
  ends.push_back(text.size());
  return ends;
}

void check_position(const json::Position& at, const std::vector<std::size_t>& ends) {
  check(at.line >= 1 && at.line <= ends.size(), "a position's line lies inside the text");
  std::size_t begin = at.line == 1 ? 0 : ends[at.line - 2] + 1;
  check(at.column <= ends[at.line - 1] - begin + 1, "a position's column lies inside its line");
}

void check_positions(const json::Node& node, const std::vector<std::size_t>& ends) {
  check_position(node.end, ends);
  if (node.start.line != 0) check_position(node.start, ends);
  for (const auto& item : node.items) check_positions(item, ends);
  for (const auto& [key, value] : node.members) check_positions(value, ends);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto ends = line_ends(text);
  auto doc = json::parse_document(text);
  if (doc) {
    check_positions(doc.value(), ends);
    const Json value = doc.value().to_json();
    const std::string written = compact_json(value);
    auto again = json::parse_document(written);
    check(again.ok(), "a written document reads again", again.ok() ? "" : again.error().text());
    check(again.value().to_json() == value, "a written document reads again to the same value", written);
  } else {
    if (doc.error().at.line != 0) check_position(doc.error().at, ends);
  }
  auto lead = json::parse_leading_value(text);
  if (lead) {
    check(lead.value().end <= text.size(), "a leading value ends inside the text");
    auto alone = json::parse_document(text.substr(0, lead.value().end));
    check(alone.ok(), "a leading value reads alone");
    check(alone.value().to_json() == lead.value().value.to_json(), "a leading value reads alone to the same value");
    auto fault = json::trailing_fault(text, lead.value().end);
    check(fault.has_value() == !doc.ok(), "a document reads exactly when its leading value has nothing after it");
  }
  return 0;
}
