// Process start: run() builds the services, the managed recording slot and the application manifest, installs
// the command dispatcher and the setup hook, and runs the shell's event loop until it ends.
//
// Threads: run() and setup_app() run on the main thread. The watch and reminder loops get threads of their
// own that live until the process ends.
#pragma once

#include <functional>
#include <optional>

namespace parlavine::shell {
class Shell;
struct Manifest;
}  // namespace parlavine::shell
namespace parlavine::recording {
struct RecordingEnv;
}

namespace parlavine {

// The program: returns the process's exit code (0 for a second launch that handed over; 101 when the
// manifest cannot be built). Ends the process itself on a fatal stop.
int run(int argc, char** argv);

// Builds the manifest with `build` on a new thread with an 8 MiB stack and waits for it. None when `build`
// throws. A thread that cannot be created is a fatal stop ("unable to create thread with 8MiB stack: ...").
std::optional<shell::Manifest> build_manifest_on_big_stack(const std::function<shell::Manifest()>& build);

// The loops the setup hook starts; tests replace them.
struct SetupLoops {
  std::function<void(shell::Shell&)> watch_meetings;
  std::function<void(shell::Shell&)> remind_meetings;
};
// The meeting watch loop over `recording` (which must outlive the process's threads) and the reminder loop.
SetupLoops default_setup_loops(const recording::RecordingEnv& recording);

// The setup hook, once, when "main" exists: drop the legacy calendar tokens, set up dictation, then start the
// meeting watch loop and the reminder loop on unnamed, never-joined threads. A thread that cannot be started
// is a fatal stop ("failed to spawn thread: ..."). Never fails otherwise.
void setup_app(shell::Shell& shell, const SetupLoops& loops);

}  // namespace parlavine
