#include "recording/commands.h"

#include <thread>

#include "base/paths.h"
#include "platform/shell/shell.h"
#include "recording/library.h"
#include "recording/save_folder.h"
#include "recording/session.h"
#include "recording/watch.h"

namespace parlavine::recording {

Result<OrderedJson> start_recording(const RecordingEnv& env) {
  PV_TRY(RecordingInfo info, begin_recording(env));
  return recording_info_to_json(info);
}

Result<OrderedJson> stop_recording(const RecordingEnv& env) {
  PV_TRY(StoppedRecording stopped, finish_recording(env));
  if (stopped.dropped) return OrderedJson(nullptr);  // nothing kept: the page shows no result
  return recording_info_to_json(stopped.info);
}

OrderedJson current_recording(const RecordingEnv& env) {
  auto info = current_recording_info(*env.state);
  return info ? recording_info_to_json(*info) : OrderedJson(nullptr);
}

OrderedJson recent_recordings(const RecordingEnv& env, const std::vector<std::string>& save_locations,
                              uint64_t limit) {
  RecordingSettings settings;
  if (env.load_settings) {
    auto loaded = env.load_settings();
    if (!loaded.ok()) return OrderedJson::array();
    settings = *loaded;
  }
  std::vector<std::string> locations = save_locations;
  if (env.shell) {
    settings.local_recordings = paths::path_text(fallback_recordings_root(env.shell->local_data_dir()));
    locations.push_back(settings.local_recordings);
  }
  return recent_recordings_json(list_recent_recordings(settings, locations, limit));
}

Result<OrderedJson> audio_clip(const RecordingEnv& env, const std::string& folder, double start_secs,
                               double end_secs) {
  if (!env.load_settings) return make_error(kNoAudioFile);
  auto settings = env.load_settings();
  if (!settings.ok()) return make_error(kNoAudioFile);
  if (env.shell) settings->local_recordings = paths::path_text(fallback_recordings_root(env.shell->local_data_dir()));
  if (!inside_save_folders(*settings, folder)) return make_error(kNoAudioFile);
  PV_TRY(std::string url, cut_audio_clip(folder, start_secs, end_secs));
  return OrderedJson(url);
}

void start_meeting_watch(const RecordingEnv& env) {
  std::thread([env] { watch_meetings(env); }).detach();
}

}  // namespace parlavine::recording
