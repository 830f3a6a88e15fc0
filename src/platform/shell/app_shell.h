// The running desktop shell: the Shell services plus what start-up installs before the event loop runs:
// the command handler behind window.parlavine.invoke and the setup hook. The GTK 3 + WebKit2GTK back end
// is made by make_gtk_shell().
//
// Page API (injected into every page of the parlavine:// scheme before its own scripts run):
//   window.parlavine.invoke(name, args)   -> Promise: the command's JSON answer, or rejects with an Error
//                                            whose message is the error text
//   window.parlavine.listen(event, fn)    -> Promise of an unlisten function; fn(payload)
//   window.parlavine.label                this window's label
//   window.parlavine.closeWindow()        closes this window
//   window.parlavine.openUrl(url)         http, https, mailto, tel only
//   window.parlavine.revealItem(path)     shows a file or folder in the file manager
//   window.parlavine.restart()            restarts the program
//   window.parlavine.updater.check(), .downloadAndInstall(onProgress)
// Commands are open to every window; the other operations are checked against the manifest's
// capabilities for the window's label.
//
// Threads: construct, set the hooks and run() on the main thread. The Shell methods and Reply may be used
// from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/manifest.h"
#include "platform/shell/shell.h"

namespace parlavine::shell {

// The one answer to a page's command. Copies share the answer: the first resolve/reject wins, later ones
// are ignored. Callable from any thread (the answer is posted to the main loop). When the last copy goes
// without an answer, the page gets "command <name> not found".
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Resolves the page's Promise with a JSON value (compact text, e.g. "null" or "{\"a\":1}").
  void resolve_text(std::string json_text) const;
  void resolve(const nlohmann::json& value) const;
  void resolve(const nlohmann::ordered_json& value) const;
  // Rejects the page's Promise with an Error whose message is `text`.
  void reject(std::string text) const;

 private:
  std::shared_ptr<State> state_;
};

// Called on the main thread for every command a page invokes. `label` is the calling window's.
using CommandHandler =
    std::function<void(std::string label, std::string command, nlohmann::json args, Reply reply)>;

// Start-up options taken from the command line.
struct ShellOptions {
  bool automation = false;  // --automation: WebDriver may drive the program (WebKitWebDriver passes it)
};
ShellOptions parse_shell_args(int argc, char** argv);

class AppShell : public Shell {
 public:
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Runs once on the main thread when the event loop is ready and the manifest's windows exist.
  virtual void set_setup_hook(std::function<void()> hook) = 0;
  // The updater refuses to install while this answers a reason (a recording runs or is still processed);
  // unset: never busy. Called from the updater's thread.
  virtual void set_update_busy_check(std::function<std::optional<std::string>()> busy_reason) = 0;
  // Runs the event loop on the main thread: the loop's exit code. A second launch of the program brings
  // the running instance's "main" window forward (show, unminimise, focus) and answers 0 at once.
  virtual int run() = 0;
};

// `argv` is kept for restart().
std::unique_ptr<AppShell> make_gtk_shell(Manifest manifest, ShellOptions options, std::vector<std::string> argv);

// The text a page gets for a command nobody answers.
std::string command_not_found_text(std::string_view name);

}  // namespace parlavine::shell
