#include "ats/push.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "ats/zoho.h"
#include "base/file_read.h"
#include "core/least_forms.h"
#include "core/recording_info.h"
#include "platform/shell/shell.h"

namespace parlavine::ats {

namespace {

OrderedJson optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

// An access token for Zoho Recruit: the sign-in's token exchange is not built yet.
Result<std::string> zoho_access_token() {
  if (!zoho_is_connected()) return make_error(kNotConnectedText);
  return make_error(kNotBuiltText);
}

}  // namespace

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

std::string pretty_push_status(const PushStatus& status) {
  return push_status_json(status).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string rfc3339_local_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  long nanos = static_cast<long>((std::chrono::duration_cast<std::chrono::nanoseconds>(since) -
                                  std::chrono::seconds(secs)).count());
  std::tm local{};
  localtime_r(&secs, &local);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = base;
  if (nanos != 0) {
    char frac[32];
    if (nanos % 1000000 == 0)
      std::snprintf(frac, sizeof frac, ".%03ld", nanos / 1000000);
    else if (nanos % 1000 == 0)
      std::snprintf(frac, sizeof frac, ".%06ld", nanos / 1000);
    else
      std::snprintf(frac, sizeof frac, ".%09ld", nanos);
    out += frac;
  }
  const long offset_min = local.tm_gmtoff / 60;
  const long abs_min = offset_min < 0 ? -offset_min : offset_min;
  char offset[32];
  std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", offset_min < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
  return out + offset;
}

Result<PushStatus> push_recording(const std::string& folder) {
  auto bytes = read_file_bytes(std::filesystem::path(folder) / "meeting.json");
  if (!bytes) return make_error("This recording has no meeting details");
  recording::JsonPosition where;
  auto info = recording::read_recording_info(*bytes, &where);
  if (!info.ok()) {
    std::string text = info.error().text;
    if (where.line > 0)
      text += " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
    return make_error(std::move(text));
  }
  if (!info->candidate_email) return make_error("No candidate email for this meeting (nothing to match in Zoho)");
  PV_TRY(std::string token, zoho_access_token());
  (void)token;
  return make_error(kNotBuiltText);
}

PushStatus push_and_record(const std::string& folder) {
  auto pushed = push_recording(folder);
  PushStatus status;
  if (pushed.ok()) {
    status = std::move(pushed).value();
  } else {
    status.state = "failed";
    status.detail = pushed.error().text;
    status.at = rfc3339_local_now();
  }
  std::ofstream out(std::filesystem::path(folder) / "zoho.json", std::ios::binary | std::ios::trunc);
  if (out) out << pretty_push_status(status);
  return status;
}

void emit_ats_status(shell::Shell& shell, const std::string& folder, const std::string& state,
                     const std::string& detail) {
  OrderedJson payload = OrderedJson::object();
  payload["folder"] = folder;
  payload["state"] = state;
  payload["detail"] = detail;
  shell.emit_ordered("ats-status", payload);
}

std::optional<PushStatus> read_push_status(const std::string& folder) {
  auto text = read_file_bytes(std::filesystem::path(folder) / "zoho.json");
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto state = text_of("state"), detail = text_of("detail"), at = text_of("at");
  if (!state || !detail || !at) return std::nullopt;
  return PushStatus{*state, *detail, text_of("candidate_name"), *at,
                    text_of("candidate_id"), text_of("note_id"), text_of("attachment_id")};
}

}  // namespace parlavine::ats
