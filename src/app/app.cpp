#include "app/app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "app/app_version.h"
#include "app/dispatcher.h"
#include "app/wiring.h"
#include "base/log.h"
#include "base/os_error.h"
#include "calendar/reminders.h"
#include "calendar/token_store.h"
#include "dictation/dictation.h"
#include "dictation/session.h"
#include "dictation/vocabulary.h"
#include "platform/accessibility/accessibility.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/app_shell.h"
#include "platform/updater/updater.h"
#include "recording/recording_state.h"
#include "recording/session.h"
#include "recording/watch.h"
#include "summaries/pipeline.h"
#include "ui/manifest.h"

namespace parlavine {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

constexpr std::size_t kManifestStackBytes = 8 * 1024 * 1024;

struct ManifestJob {
  const std::function<shell::Manifest()>* build;
  std::optional<shell::Manifest> result;
};

void* manifest_thread(void* arg) {
  auto* job = static_cast<ManifestJob*>(arg);
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    log_line(std::string("building the generated application context failed: ") + e.what());
  } catch (...) {
    log_line("building the generated application context failed");
  }
  return nullptr;
}

void spawn_loop(const std::function<void(shell::Shell&)>& body, shell::Shell& shell) {
  try {
    std::thread(body, std::ref(shell)).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn thread: ") + os_error_text(e.code()));
  }
}

// Answers the page through the shell's reply: the value as compact JSON, or the error text.
Responder responder_for(const shell::Reply& reply) {
  return [reply](Result<OrderedJson> answer) {
    if (answer.ok())
      reply.resolve_text(compact_json(answer.value()));
    else
      reply.reject(answer.error().text);
  };
}

}  // namespace

std::optional<shell::Manifest> build_manifest_on_big_stack(const std::function<shell::Manifest()>& build) {
  ManifestJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kManifestStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, manifest_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

SetupLoops default_setup_loops(const recording::RecordingEnv& recording) {
  return SetupLoops{[&recording](shell::Shell&) { recording::watch_meetings(recording); },
                    [&recording](shell::Shell& shell) { calendar::remind_meetings(reminder_env(shell, recording)); }};
}

void setup_app(shell::Shell& shell, const SetupLoops& loops) {
  calendar::drop_legacy_calendar_tokens(shell);
  dictation::restore_ducked_volumes_at_start(shell);  // before the listener can start a dictation
  setup_dictation(shell);
  spawn_loop(loops.watch_meetings, shell);
  spawn_loop(loops.remind_meetings, shell);
}

int run(int argc, char** argv) {
  const shell::ShellOptions options = shell::parse_shell_args(argc, argv);
  std::vector<std::string> args(argv, argv + argc);
  // Tests of the real program point the outside services at local stand-ins.
  install_test_overrides(options.automation);

  // The one managed state exists before anything can reach it, and the hooks before any thread.
  (void)recording::recording_state();
  install_hooks();

  std::optional<shell::Manifest> manifest = build_manifest_on_big_stack([] {
    const AppVersion v = app_version();
    return ui::build_app_context({v.text, v.major, v.minor, v.patch});
  });
  if (!manifest) return 101;
  log_line(manifest->product_name + " " + manifest->version);

  std::unique_ptr<shell::AppShell> app = shell::make_gtk_shell(std::move(*manifest), options, std::move(args));
  if (!app) fatal("error while running the application: the shell could not be built");

  runtime::Runtime runtime;
  const recording::RecordingEnv recording = default_recording_env(*app);
  CommandContext ctx{*app, runtime, [&app] { return app->pick_folder(); }, &recording};
  const bool test_commands = test_commands_enabled(options.automation);
  app->set_command_handler([&ctx, test_commands](std::string, std::string command, nlohmann::json args,
                                                  shell::Reply reply) {
    // An unhandled name drops the reply, and the shell answers that the command does not exist.
    dispatch_command(ctx, command, args, responder_for(reply), test_commands);
  });
  app->set_update_busy_check([]() -> std::optional<std::string> {
    if (recording::running_recording()) return std::string(updater::kBusyRecordingText);
    if (summaries::processing_pending()) return std::string(updater::kBusyProcessingText);
    return std::nullopt;
  });
  shell::AppShell& shell = *app;
  // The vocabulary learner follows the focus from now on (its bus work runs on the GTK main loop).
  static std::unique_ptr<accessibility::Accessibility> accessibility = accessibility::make_atspi_accessibility();
  dictation::install_learner_env({accessibility.get()});
  const SetupLoops loops = default_setup_loops(recording);
  app->set_setup_hook([&shell, &loops] { setup_app(shell, loops); });

  const int code = app->run();

  // A recording still running when the event loop ends keeps its tracks: stop and finalise it.
  recording::finish_recording_at_exit(recording);
  runtime.shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  // The loop threads never end; leave without running static destructors under them.
  std::_Exit(code);
}

}  // namespace parlavine
