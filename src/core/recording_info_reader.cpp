// read_recording_info: meeting.json read through the core JSON reader, with the reader's one-line
// messages and the position (line, column from 1) at which it stopped.
#include <array>

#include "base/json_reader.h"
#include "core/recording_info.h"

namespace parlavine::recording {
namespace {

using json::Node;
using json::ReadError;
using json::ReadResult;

constexpr std::array<std::string_view, 14> kFields = {
    "folder",       "you_file",    "call_audio_file", "captured_app",  "meeting_window_title",
    "meeting_subject", "meeting_attendees", "candidate_email", "looks_like_candidate_meeting",
    "call_kind",    "self_name",   "other_party",     "started",       "self_email"};
constexpr std::array<std::size_t, 5> kRequired = {0, 1, 6, 8, 9};

// Faults found at a container's end are reported where the reader stands: just past its closing bracket.
json::Position past_end(const Node& node) { return {node.end.line, node.end.column + 1}; }

ReadResult<std::vector<std::string>> read_texts(const Node& node) {
  if (node.kind != Node::Kind::Array) return json::type_fault(node, "a sequence");
  std::vector<std::string> out;
  for (const Node& item : node.items) {
    auto text = json::read_string(item);
    if (!text) return text.error();
    out.push_back(std::move(text).value());
  }
  return out;
}

// Reads one field's value into `info`; nullopt when it fits.
std::optional<ReadError> read_field(const Node& node, std::size_t index, RecordingInfo& info) {
  auto put = [](auto result, auto& target) -> std::optional<ReadError> {
    if (!result) return result.error();
    target = std::move(result).value();
    return std::nullopt;
  };
  switch (index) {
    case 0: return put(json::read_string(node), info.folder);
    case 1: return put(json::read_string(node), info.you_file);
    case 2: return put(json::read_optional_string(node), info.call_audio_file);
    case 3: return put(json::read_optional_string(node), info.captured_app);
    case 4: return put(json::read_optional_string(node), info.meeting_window_title);
    case 5: return put(json::read_optional_string(node), info.meeting_subject);
    case 6: return put(read_texts(node), info.meeting_attendees);
    case 7: return put(json::read_optional_string(node), info.candidate_email);
    case 8: return put(json::read_bool(node), info.looks_like_candidate_meeting);
    case 9: return put(json::read_string(node), info.call_kind);
    case 10: return put(json::read_optional_string(node), info.self_name);
    case 11: return put(json::read_optional_string(node), info.other_party);
    case 12: return put(json::read_string(node), info.started);
    case 13: return put(json::read_optional_string(node), info.self_email);
  }
  return std::nullopt;
}

ReadResult<RecordingInfo> read_object(const Node& node) {
  RecordingInfo info;
  std::array<bool, kFields.size()> seen{};
  for (const auto& [key, value] : node.members) {
    std::size_t index = 0;
    while (index < kFields.size() && kFields[index] != key) ++index;
    if (index == kFields.size()) continue;  // unknown keys are skipped
    if (seen[index]) return ReadError{json::duplicate_field(key), value.start};
    seen[index] = true;
    if (auto fault = read_field(value, index, info)) return *fault;
  }
  for (std::size_t n : kRequired) {
    if (seen[n]) continue;
    return ReadError{json::missing_field(kFields[n]), past_end(node)};
  }
  return info;
}

ReadResult<RecordingInfo> read_array(const Node& node) {
  RecordingInfo info;
  std::size_t count = std::min(node.items.size(), kFields.size());
  for (std::size_t n = 0; n < count; ++n) {
    if (auto fault = read_field(node.items[n], n, info)) return *fault;
  }
  if (node.items.size() > kFields.size()) {
    json::Position at = node.items[count].start;  // at the extra value's first byte
    return ReadError{"trailing characters", {at.line, at.column + 1}};
  }
  if (count < 12) {
    return ReadError{json::invalid_length(count, "struct RecordingInfo with 14 elements"), past_end(node)};
  }
  return info;
}

ReadResult<RecordingInfo> read_record(const Node& root) {
  if (root.kind == Node::Kind::Object) return read_object(root);
  if (root.kind == Node::Kind::Array) return read_array(root);
  return json::type_fault(root, "struct RecordingInfo");
}

// The record's own faults come before what follows the value, as a streaming reader meets them.
ReadResult<RecordingInfo> read_document(std::string_view text) {
  auto leading = json::parse_leading_value(text);
  if (!leading) return leading.error();
  auto info = read_record(leading.value().value);
  if (!info) return info;
  if (auto fault = json::trailing_fault(text, leading.value().end)) return *fault;
  return info;
}

}  // namespace

Result<RecordingInfo> read_recording_info(std::string_view json, JsonPosition* where) {
  auto info = read_document(json);
  if (info) return std::move(info).value();
  if (where) *where = {info.error().at.line, info.error().at.column};
  return make_error(info.error().message);
}

}  // namespace parlavine::recording
