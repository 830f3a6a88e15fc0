// Dictation set-up: applies the dictation settings to the running program. Starts the model warm-up,
// creates the hidden pill window "dictation" once (dictation on), and hands the shortcut to the keyboard
// listener; a shortcut that can't be used reaches the pages as `dictation-shortcut-error`.
//
// Threads: any thread; returns at once and never reports a failure.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "platform/shell/shell.h"
#include "transcription/speech_engine.h"

namespace parlavine {

// Runs at start-up and after every settings save. Does nothing when the settings cannot be read.
void setup_dictation(shell::Shell& shell);

// The stored shortcut as the listener gets it: untrimmed, or "Ctrl+Shift+Space" when blank.
std::string effective_shortcut(const std::string& stored);
// The pill window's options; x and y centre it above the lower edge of `monitor` (600, 700 without one).
shell::WindowOptions pill_window(const std::optional<shell::MonitorInfo>& monitor);

// The local dictation engine's files: checks whisper-cli ("The speech engine is missing. Please reinstall
// YAVO Parlavine.", nothing downloaded then), downloads the voice detection model and then the small model
// when missing (stage "downloading_dictation_model"), answers the four paths. Any worker thread.
Result<transcription::SpeechEnginePaths> ensure_dictation_model(shell::Shell& app);

}  // namespace parlavine
