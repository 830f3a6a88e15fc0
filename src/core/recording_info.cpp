#include "core/recording_info.h"

#include <mutex>

namespace parlavine::recording {

using ojson = nlohmann::ordered_json;

RecordingInfo clone_recording_info(const RecordingInfo& info) { return info; }

namespace {

ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

}  // namespace

ojson recording_info_to_json(const RecordingInfo& info) {
  ojson j = ojson::object();
  j["folder"] = info.folder;
  j["you_file"] = info.you_file;
  j["call_audio_file"] = opt(info.call_audio_file);
  j["captured_app"] = opt(info.captured_app);
  j["meeting_window_title"] = opt(info.meeting_window_title);
  j["meeting_subject"] = opt(info.meeting_subject);
  j["meeting_attendees"] = info.meeting_attendees;
  j["candidate_email"] = opt(info.candidate_email);
  j["looks_like_candidate_meeting"] = info.looks_like_candidate_meeting;
  j["call_kind"] = info.call_kind;
  j["self_name"] = opt(info.self_name);
  j["other_party"] = opt(info.other_party);
  j["started"] = info.started;
  j["self_email"] = opt(info.self_email);
  return j;
}

std::string serialize_recording_info(const RecordingInfo& info) {
  return recording_info_to_json(info).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string pretty_recording_info(const RecordingInfo& info) {
  return recording_info_to_json(info).dump(2, ' ', false, ojson::error_handler_t::replace);
}

namespace {

std::mutex g_query_mu;
std::function<std::optional<RecordingInfo>()> g_query;

}  // namespace

std::optional<RecordingInfo> running_recording() {
  std::function<std::optional<RecordingInfo>()> query;
  {
    std::lock_guard<std::mutex> l(g_query_mu);
    query = g_query;
  }
  return query ? query() : std::nullopt;
}

void install_recording_query(std::function<std::optional<RecordingInfo>()> query) {
  std::lock_guard<std::mutex> l(g_query_mu);
  g_query = std::move(query);
}

}  // namespace parlavine::recording
