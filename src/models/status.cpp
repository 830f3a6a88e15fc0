#include "models/status.h"

#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

namespace parlavine::models {
namespace {

nlohmann::ordered_json status_payload(const ProcessingStatus& s) {
  nlohmann::ordered_json j;
  j["stage"] = s.stage;
  j["detail"] = s.detail;
  if (s.progress && std::isfinite(*s.progress))
    j["progress"] = *s.progress;
  else
    j["progress"] = nullptr;
  return j;
}

nlohmann::ordered_json finished_payload(const ProcessingFinished& f) {
  nlohmann::ordered_json j;
  j["folder"] = f.folder;
  j["transcript_ok"] = f.transcript_ok;
  j["summary_ok"] = f.summary_ok;
  if (f.moved_from) j["moved_from"] = *f.moved_from;
  if (f.transcript_error) j["transcript_error"] = *f.transcript_error;
  if (f.summary_error) j["summary_error"] = *f.summary_error;
  if (f.audio_folder) j["audio_folder"] = *f.audio_folder;
  return j;
}

// Texts from outside (paths, details) may hold invalid UTF-8; replace rather than throw.
std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> send(shell::Shell& app, std::string_view event, const std::string& text) {
  try {
    app.emit_ordered(event, nlohmann::ordered_json::parse(text));
    return {};
  } catch (const std::exception& e) {
    return make_error("Couldn't send the event", e.what());
  }
}

}  // namespace

std::string processing_status_json(const ProcessingStatus& status) { return dump(status_payload(status)); }
std::string processing_finished_json(const ProcessingFinished& finished) {
  return dump(finished_payload(finished));
}

Result<void> emit_processing_status(shell::Shell& app, const ProcessingStatus& status) {
  return send(app, "processing-status", processing_status_json(status));
}

void emit_status(shell::Shell& app, std::string_view stage, std::string_view detail) {
  (void)emit_processing_status(app, {std::string(stage), std::string(detail), std::nullopt});
}

void emit_summarizing(shell::Shell& app, std::string_view detail) { emit_status(app, "summarizing", detail); }

void emit_processing_finished(shell::Shell& app, const ProcessingFinished& finished) {
  (void)send(app, "processing-finished", processing_finished_json(finished));
}

}  // namespace parlavine::models
