#include "platform/shell/updater_ops.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/runtime/runtime.h"
#include "platform/updater/updater.h"

namespace parlavine::shell {

struct UpdaterOps::State {
  std::mutex mu;
  updater::UpdaterSettings settings;  // fixed after construction, except busy_reason
  std::optional<updater::Release> kept;
  std::optional<std::string> installed;
  bool installing = false;
};

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Runs `work` on its own thread; an exception answers the task-failure text.
void run_detached(Reply reply, std::function<void(const Reply&)> work) {
  std::thread([reply = std::move(reply), work = std::move(work)] {
    try {
      work(reply);
    } catch (const std::exception& e) {
      log_line(std::string("updater: ") + e.what());
      reply.reject(runtime::task_panicked_text(e.what()));
    } catch (...) {
      reply.reject(runtime::task_panicked_text({}));
    }
  }).detach();
}

}  // namespace

UpdaterOps::UpdaterOps(const Manifest& manifest, bool automation) : state_(std::make_shared<State>()) {
  updater::UpdaterSettings& s = state_->settings;
  s.endpoints = manifest.updater.endpoints;
  s.public_key = manifest.updater.public_key;
  s.current_version = manifest.version;
  if (!manifest.internal_name.empty()) s.executable = manifest.internal_name;
  if (automation) {
    if (auto feed = env("PARLAVINE_TEST_UPDATE_FEED")) s.endpoints = {*feed};
    if (auto key = env("PARLAVINE_TEST_UPDATE_PUBKEY")) s.public_key = *key;
    if (auto prefix = env("PARLAVINE_TEST_UPDATE_PREFIX")) s.install_dir = *prefix;
    if (auto ca = env("PARLAVINE_TEST_UPDATE_CA")) s.http.ca_file = *ca;
  }
}

UpdaterOps::~UpdaterOps() = default;

void UpdaterOps::set_busy_reason(std::function<std::optional<std::string>()> busy_reason) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->settings.busy_reason = std::move(busy_reason);
}

std::optional<std::string> UpdaterOps::installed_executable() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->installed;
}

void UpdaterOps::handle(Shell& shell, const std::string& op, const std::string& label, const nlohmann::json& args,
                        Reply reply) {
  std::shared_ptr<State> st = state_;
  if (op == "updater:check") {
    run_detached(std::move(reply), [st](const Reply& r) {
      updater::UpdaterSettings s;
      {
        std::lock_guard<std::mutex> lock(st->mu);
        s = st->settings;
      }
      auto found = updater::check_for_update(s);
      if (!found) {
        r.reject(found.error().text);
        return;
      }
      if (!found->has_value()) {
        r.resolve_text("null");
        return;
      }
      nlohmann::json answer = updater::release_json(**found, s.current_version);
      {
        std::lock_guard<std::mutex> lock(st->mu);
        st->kept = std::move(**found);
      }
      r.resolve(answer);
    });
    return;
  }
  if (op != "updater:download-and-install") {
    reply.reject(op + " is not available");
    return;
  }
  nlohmann::json progress_id = args.contains("progressId") ? args["progressId"] : nlohmann::json();
  {
    std::lock_guard<std::mutex> lock(st->mu);
    if (st->installing) {
      reply.reject("The update is already being installed");
      return;
    }
    if (st->installed) {
      reply.reject("The update is installed: restart YAVO Parlavine to use it");
      return;
    }
    if (!st->kept) {
      reply.reject("There is no update to install");
      return;
    }
    st->installing = true;
  }
  run_detached(std::move(reply), [st, &shell, label, progress_id](const Reply& r) {
    updater::UpdaterSettings s;
    updater::Release release;
    {
      std::lock_guard<std::mutex> lock(st->mu);
      s = st->settings;
      release = *st->kept;
    }
    auto installed = updater::download_and_install(s, release, [&](const updater::ProgressEvent& e) {
      nlohmann::json payload = updater::progress_json(e);
      payload["id"] = progress_id;
      shell.emit_to(label, kUpdaterProgressEvent, payload);
    });
    {
      std::lock_guard<std::mutex> lock(st->mu);
      st->installing = false;
      if (installed) st->installed = installed->string();
    }
    if (!installed) {
      log_line("updater: install failed: " + installed.error().text +
               (installed.error().detail.empty() ? "" : " (" + installed.error().detail + ")"));
      r.reject(installed.error().text);
      return;
    }
    r.resolve_text("null");
  });
}

}  // namespace parlavine::shell
