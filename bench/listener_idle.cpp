// CPU used by the keyboard listener while nobody types: starts the X11 hook with the default shortcut's
// key grabbed, waits, and prints the process's CPU time over the wait (the listener is all that runs).
//   listener_idle [SECONDS]   (on an X display; bench/dictation.sh runs it under scripts/test-env.sh)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/keyboard/keyboard.h"

namespace {

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace parlavine;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  auto hook = keyboard::make_x11_keyboard_hook();
  auto started = hook->start([](const keyboard::KeyEvent&) { return keyboard::KeyAction::kPass; });
  if (!started.ok()) {
    std::fprintf(stderr, "listener_idle: %s\n", started.error().text.c_str());
    return 1;
  }
  hook->set_swallowable_keys({32});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double before = cpu_ms();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double used = cpu_ms() - before;
  std::printf("listener idle for %d s: %.1f ms CPU (%.4f %% of one core)\n", seconds, used, 100.0 * used / wall);
  std::fflush(stdout);
  std::_Exit(0);  // the listener thread never ends
}
