#include "ats/push_status.h"

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "ats/record_fields.h"
#include "base/file_read.h"
#include "base/file_write.h"
#include "base/json_reader.h"
#include "base/rfc3339.h"
#include "platform/shell/shell.h"

namespace parlavine::ats {

namespace {

namespace fs = std::filesystem;
using Kind = json::Node::Kind;

OrderedJson optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

OrderedJson filing_json(const Filing& f) {
  OrderedJson out = OrderedJson::object();
  out["candidate_id"] = optional_text(f.candidate_id);
  out["note_id"] = optional_text(f.note_id);
  out["attachment_id"] = optional_text(f.attachment_id);
  return out;
}

std::optional<PushStatus> status_from(const json::Node& node) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "state", "detail", "candidate_name", "at", "candidate_id", "note_id", "attachment_id"};
  std::array<std::optional<std::string>, 7> values;
  auto given = read_record_fields(node, kNames, kNames.size(), [&](std::size_t i, const json::Node& v) {
    const bool required = i == 0 || i == 1 || i == 3;
    if (required && v.kind != Kind::String) return false;
    return read_optional_text(v, values[i]);
  });
  if (!given || !values[0] || !values[1] || !values[3]) return std::nullopt;
  return PushStatus{*values[0], *values[1], values[2], *values[3], values[4], values[5], values[6]};
}

// An extra key's filing; nothing when it is not an object of optional texts.
std::optional<Filing> filing_from(const json::Node& node) {
  if (node.kind != Kind::Object) return std::nullopt;
  Filing f;
  for (const auto& [key, value] : node.members) {
    std::optional<std::string>* slot = key == "candidate_id" ? &f.candidate_id
                                       : key == "note_id"    ? &f.note_id
                                       : key == "attachment_id" ? &f.attachment_id
                                                                : nullptr;
    if (!slot || value.kind == Kind::Null) continue;
    if (value.kind != Kind::String) return std::nullopt;
    *slot = value.text;
  }
  if (f.empty()) return std::nullopt;
  return f;
}

std::optional<json::Node> read_document(const std::string& folder) {
  auto text = read_file_bytes(fs::path(folder) / "zoho.json");
  if (!text.ok()) return std::nullopt;
  auto doc = json::parse_document(text.value());
  if (!doc.ok()) return std::nullopt;
  return std::move(doc).value();
}

}  // namespace

std::vector<Filing> PushRecord::earlier_filings() const {
  std::vector<Filing> out;
  if (last_filing && !last_filing->empty()) out.push_back(*last_filing);
  for (const auto& f : stray_notes)
    if (!f.empty()) out.push_back(f);
  return out;
}

OrderedJson push_status_json(const PushStatus& s) {
  OrderedJson out = OrderedJson::object();
  out["state"] = s.state;
  out["detail"] = s.detail;
  out["candidate_name"] = optional_text(s.candidate_name);
  out["at"] = s.at;
  out["candidate_id"] = optional_text(s.candidate_id);
  out["note_id"] = optional_text(s.note_id);
  out["attachment_id"] = optional_text(s.attachment_id);
  return out;
}

std::string serialize_push_status(const PushStatus& status) { return compact_json(push_status_json(status)); }

std::string pretty_push_record(const PushRecord& record) {
  OrderedJson out = push_status_json(record.status);
  const bool own_ids = record.status.state == "sent";
  if (!own_ids && record.last_filing && !record.last_filing->empty())
    out["last_filing"] = filing_json(*record.last_filing);
  if (!record.stray_notes.empty()) {
    OrderedJson list = OrderedJson::array();
    for (const auto& f : record.stray_notes) list.push_back(filing_json(f));
    out["stray_notes"] = std::move(list);
  }
  return out.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string rfc3339_local_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(now),
                        std::chrono::seconds(local.tm_gmtoff));
}

void write_push_record(const std::string& folder, const PushRecord& record) {
  // 0666 less the umask, as a file a program creates by default.
  (void)write_file_atomically(fs::path(folder) / "zoho.json", pretty_push_record(record), 0666);
}

std::optional<PushStatus> read_push_status(const std::string& folder) {
  auto doc = read_document(folder);
  if (!doc) return std::nullopt;
  return status_from(*doc);
}

std::optional<PushRecord> read_push_record(const std::string& folder) {
  auto doc = read_document(folder);
  if (!doc) return std::nullopt;
  auto status = status_from(*doc);
  if (!status) return std::nullopt;
  PushRecord record{std::move(*status), std::nullopt, {}};
  if (record.status.state == "sent")
    record.last_filing = Filing{record.status.candidate_id, record.status.note_id, record.status.attachment_id};
  if (doc->kind == Kind::Object) {
    for (const auto& [key, value] : doc->members) {
      if (key == "last_filing" && record.status.state != "sent") {
        record.last_filing = filing_from(value);
      } else if (key == "stray_notes" && value.kind == Kind::Array) {
        for (const auto& item : value.items)
          if (auto f = filing_from(item)) record.stray_notes.push_back(std::move(*f));
      }
    }
  }
  return record;
}

void emit_ats_status(shell::Shell& shell, const std::string& folder, const std::string& state,
                     const std::string& detail) {
  OrderedJson payload = OrderedJson::object();
  payload["folder"] = folder;
  payload["state"] = state;
  payload["detail"] = detail;
  shell.emit_ordered("ats-status", payload);
}

}  // namespace parlavine::ats
