// What dictation works with: the desktop's keyboard, clipboard, PRIMARY selection, windows and audio
// server, the model warm-up and the clock. The app installs the real ones once at start-up
// (app/wiring.cpp); tests install doubles.
//
// Threads: installed before any dictation thread starts, then read-only; the services it points to are
// thread-safe and outlive every dictation thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/audio/audio.h"
#include "platform/clipboard/clipboard.h"
#include "platform/desktop/desktop.h"
#include "platform/keyboard/keyboard.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::dictation {

struct DictationEnv {
  keyboard::KeyboardHook* keyboard = nullptr;
  clipboard::Clipboard* clipboard = nullptr;
  clipboard::Clipboard* primary = nullptr;  // the PRIMARY selection, for the paste into terminals
  desktop::WindowList* windows = nullptr;   // which window has the focus
  audio::AudioSystem* audio = nullptr;
  // Starts the background model warm-up (single flight; returns at once).
  std::function<void(shell::Shell&)> start_models_warmup;
  // Instants and waits of the timers (hold, tap, hands-free, shortcut capture, pill); tests shorten them.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

void install_dictation_env(DictationEnv env);
// The installed env; a default one (no services) until install_dictation_env runs.
const DictationEnv& dictation_env();

}  // namespace parlavine::dictation
