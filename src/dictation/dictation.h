// Dictation set-up: reads the settings and, with dictation on, creates the hidden pill window "dictation"
// once. The model warm-up and the keyboard listener join it with the dictation session.
//
// Threads: any thread; returns at once and never reports a failure.
#pragma once

#include "base/result.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine {

// Runs at start-up and after every settings save. Does nothing when the settings cannot be read.
void setup_dictation(shell::Shell& shell);

// What the model warm-up needs for dictation today: the installed engine and the voice-activity model
// (the fast dictation model comes with the dictation session). Any worker thread; may download.
Result<void> ensure_dictation_model(shell::Shell& app);

}  // namespace parlavine
