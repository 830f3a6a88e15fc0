#include "recording/recording_state.h"

#include "base/paths.h"
#include "platform/shell/shell.h"

namespace parlavine::recording {

using ojson = nlohmann::ordered_json;

void apply_found_folders(ActiveRecording& recording, std::chrono::steady_clock::time_point deadline, bool with_base) {
  FoldersLookup& found = recording.folders;
  if (found.placed) {
    if (auto placed = found.placed->wait_until(deadline)) {
      if (placed->folder.ok()) recording.info.folder = paths::path_text(*placed->folder);
      recording.started_in = placed->started_in;
      found.placed.reset();
    }
  }
  if (with_base && found.base) {
    if (auto base = found.base->wait_until(deadline)) {
      recording.base = *base;
      found.base.reset();
    }
  }
}

void give_up_on_folders(ActiveRecording& recording) {
  FoldersLookup& found = recording.folders;
  // An answer that comes while giving up is still taken.
  if (found.placed && found.placed->abandon()) apply_found_folders(recording, {}, false);
  if (found.base && found.base->abandon()) apply_found_folders(recording, {}, true);
  found = {};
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
