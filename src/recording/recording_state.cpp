#include "recording/recording_state.h"

#include "platform/shell/shell.h"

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

CaptureHandle::CaptureHandle(std::string name, std::thread thread, std::shared_ptr<CaptureOutcome> outcome)
    : name_(std::move(name)), thread_(std::move(thread)), outcome_(std::move(outcome)) {}

CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    name_ = std::move(other.name_);
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

CaptureHandle::~CaptureHandle() {
  if (thread_.joinable()) thread_.detach();
}

std::optional<std::string> CaptureHandle::join() {
  if (thread_.joinable()) thread_.join();
  if (!outcome_) return std::nullopt;
  std::lock_guard<std::mutex> l(outcome_->mu);
  return outcome_->error;
}

RecordingState& recording_state() {
  static RecordingState state;
  return state;
}

std::optional<RecordingInfo> current_recording_info(RecordingState& state) {
  auto guard = state.lock();
  if (!guard.ok() || !**guard) return std::nullopt;
  return clone_recording_info((**guard)->info);
}

ojson recording_state_payload(bool recording, const RecordingInfo* info) {
  ojson j = ojson::object();
  j["recording"] = recording;
  j["info"] = info ? recording_info_to_json(*info) : ojson(nullptr);
  return j;
}

void emit_recording_state(shell::Shell& shell, bool recording, const RecordingInfo* info) {
  shell.emit_ordered("recording-state", recording_state_payload(recording, info));
}

}  // namespace parlavine::recording
