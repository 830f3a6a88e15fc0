// The pages' updater operations on top of the updater module: "updater:check" answers null or
// {version, currentVersion, notes, date}; "updater:download-and-install" (args {progressId}) installs the
// release the last check found, sending its progress to the calling window as the event
// kUpdaterProgressEvent {id, event, data}, and resolves null once the new version is in place.
// Settings come from the manifest; with --automation the environment may override them for tests:
// PARLAVINE_TEST_UPDATE_FEED, PARLAVINE_TEST_UPDATE_PUBKEY, PARLAVINE_TEST_UPDATE_PREFIX (install folder),
// PARLAVINE_TEST_UPDATE_CA (CA file of the local HTTPS feed).
//
// Threads: handle() from the main thread; the work runs on a thread of its own. The rest from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/shell/app_shell.h"
#include "platform/shell/manifest.h"

namespace parlavine::shell {

inline constexpr const char* kUpdaterProgressEvent = "parlavine://updater-progress";

class UpdaterOps {
 public:
  UpdaterOps(const Manifest& manifest, bool automation);
  ~UpdaterOps();
  UpdaterOps(const UpdaterOps&) = delete;
  UpdaterOps& operator=(const UpdaterOps&) = delete;

  // Why an install must wait (a recording runs or is still processed), or nullopt.
  void set_busy_reason(std::function<std::optional<std::string>()> busy_reason);
  // Answers `reply` from a worker thread; progress goes to window `label` through `shell`.
  void handle(Shell& shell, const std::string& op, const std::string& label, const nlohmann::json& args,
              Reply reply);
  // The program to start after an install (the running one's file was moved away); nullopt before.
  std::optional<std::string> installed_executable() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parlavine::shell
