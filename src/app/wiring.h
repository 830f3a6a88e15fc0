// The composition root's wiring: the hooks through which lower floors reach higher ones, and the default
// environment of each subsystem (the real services; tests build their own).
//
// Threads: install_hooks() once at start-up, before any thread that uses the hooks starts. The environments
// are built on the main thread and read-only afterwards.
#pragma once

#include "calendar/reminders.h"
#include "recording/env.h"
#include "summaries/models.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine {

// The settings store's hooks (the Zoho sign-in check of load_settings, the dictation set-up after a save)
// and the "is a recording running?" query of core, answered by the recording slot.
void install_hooks();

// The recording's calendar services: the meeting in progress, the signed-in account, whether a sign-in is
// stored and whether Microsoft refuses it, the skipped meetings.
void wire_calendar(recording::RecordingEnv& env, shell::Shell& shell);
// Under --automation only: the test environment's addresses for outside services: the calendar's and the
// cloud speech engines' (calendar::automation_overrides, dictation::automation_overrides); the Zoho sign-in
// relay, accounts and Recruit hosts and their CA file from PARLAVINE_TEST_ZOHO_RELAY,
// PARLAVINE_TEST_ZOHO_ACCOUNTS_SERVER, PARLAVINE_TEST_ZOHO_ACCOUNTS_HOSTS (comma-separated),
// PARLAVINE_TEST_ZOHO_RECRUIT_BASE and PARLAVINE_TEST_ZOHO_CA; the model mirror and hub from
// PARLAVINE_TEST_MODEL_MIRROR and PARLAVINE_TEST_MODEL_HUB. Unset or empty variables keep the build's values.
void install_test_overrides(bool automation);
// Under --automation only: PARLAVINE_TEST_COMMANDS=1 adds the dispatcher's test commands (test_command_table).
bool test_commands_enabled(bool automation);

// The real services for `shell`: the process's RecordingState, PulseAudio, X11, core settings, the calendar
// services and the processing pipeline. The audio server and window list live for the process.
recording::RecordingEnv default_recording_env(shell::Shell& shell);

// The reminder loop's services: the calendar, and the toast of `recording` (which must outlive the loop).
calendar::ReminderEnv reminder_env(shell::Shell& shell, const recording::RecordingEnv& recording);

// The warm-up's real steps: the settings, the dictation model, the speech engine and the summary model.
summaries::WarmupSteps default_warmup_steps();

}  // namespace parlavine
