#include "app/wiring.h"

#include <cstdlib>
#include <cstring>

#include "ats/zoho.h"
#include "ats/zoho_hosts.h"
#include "base/log.h"
#include "base/settable.h"
#include "calendar/calendar.h"
#include "calendar/endpoints.h"
#include "calendar/reminders.h"
#include "core/recording_info.h"
#include "core/settings.h"
#include "dictation/dictation.h"
#include "dictation/env.h"
#include "dictation/listener.h"
#include "dictation/session.h"
#include "dictation/stt_endpoints.h"
#include "models/model_hosts.h"
#include "recording/recording_state.h"
#include "recording/toast.h"
#include "summaries/models.h"
#include "summaries/pipeline.h"
#include "transcription/speech_engine.h"

namespace parlavine {

namespace {

// The process's one audio server connection, shared by the recording and dictation.
audio::AudioSystem* audio_system() {
  static std::unique_ptr<audio::AudioSystem> system = audio::make_pulse_audio_system();
  return system.get();
}

// The desktop's window list, shared by the recording (meeting windows, the toast) and dictation.
desktop::WindowList* window_list() {
  static std::unique_ptr<desktop::WindowList> list = desktop::make_x11_window_list();
  return list.get();
}

// The dictation's services: the desktop's keyboard, clipboard, PRIMARY selection and windows, the audio
// server, the model warm-up. The back ends connect on first use (the keyboard when the set-up starts the
// listener).
void install_dictation() {
  static std::unique_ptr<keyboard::KeyboardHook> keys = keyboard::make_x11_keyboard_hook();
  static std::unique_ptr<clipboard::Clipboard> clipboard = clipboard::make_gtk_clipboard();
  static std::unique_ptr<clipboard::Clipboard> primary = clipboard::make_gtk_clipboard(clipboard::Selection::kPrimary);
  dictation::DictationEnv env;
  env.keyboard = keys.get();
  env.clipboard = clipboard.get();
  env.primary = primary.get();
  env.windows = window_list();
  env.audio = audio_system();
  env.start_models_warmup = [](shell::Shell& app) { summaries::start_models_warmup_with(app, default_warmup_steps()); };
  dictation::install_dictation_env(std::move(env));
  dictation::set_shortcut_handler(dictation::handle_dictation_key);
}

}  // namespace

void install_hooks() {
  install_settings_hooks({[] { return ats::zoho_is_connected(); }, [](shell::Shell& shell) { setup_dictation(shell); }});
  recording::install_recording_query([] { return recording::current_recording_info(recording::recording_state()); });
  install_dictation();
}

void wire_calendar(recording::RecordingEnv& env, shell::Shell& shell) {
  env.current_meeting = [] { return calendar::current_calendar_meeting(); };
  env.calendar_account = []() -> std::optional<calendar::CalendarAccount> {
    auto token = calendar::valid_calendar_token();
    if (!token.ok()) return std::nullopt;
    auto account = calendar::fetch_account(*token);
    if (!account.ok()) {
      // The meeting may still be read: its details then name no candidate (recording/meeting_info.h).
      log_line("recording: couldn't read the calendar account: " + account.error().text);
      return std::nullopt;
    }
    return *account;
  };
  env.calendar_connected = [] { return calendar::read_calendar_piece_count() > 0; };
  env.calendar_sign_in_refused = [] { return calendar::calendar_sign_in_refused(); };
  env.skipped_event_ids = [&shell] { return calendar::load_skipped_event_ids(shell); };
}

void install_test_overrides(bool automation) {
  if (!automation) return;
  calendar::set_calendar_endpoints(calendar::automation_overrides(calendar::default_calendar_endpoints()));
  dictation::set_stt_endpoints(dictation::automation_overrides(dictation::default_stt_endpoints()));
  ats::ZohoHosts hosts = ats::default_zoho_hosts();
  override_from_env("PARLAVINE_TEST_ZOHO_RELAY", hosts.relay);
  override_from_env("PARLAVINE_TEST_ZOHO_ACCOUNTS_SERVER", hosts.default_accounts_server);
  std::string accounts_hosts;
  override_from_env("PARLAVINE_TEST_ZOHO_ACCOUNTS_HOSTS", accounts_hosts);
  if (!accounts_hosts.empty()) hosts.accounts_hosts = ats::parse_host_list(accounts_hosts);
  override_from_env("PARLAVINE_TEST_ZOHO_RECRUIT_BASE", hosts.recruit_api_base);
  override_from_env("PARLAVINE_TEST_ZOHO_CA", hosts.ca_file);
  ats::set_zoho_hosts(std::move(hosts));
  models::ModelHosts model_hosts = models::default_model_hosts();
  override_from_env("PARLAVINE_TEST_MODEL_MIRROR", model_hosts.mirror);
  override_from_env("PARLAVINE_TEST_MODEL_HUB", model_hosts.hub);
  models::set_model_hosts(std::move(model_hosts));
}

bool test_commands_enabled(bool automation) {
  if (!automation) return false;
  const char* value = std::getenv("PARLAVINE_TEST_COMMANDS");
  return value && std::strcmp(value, "1") == 0;
}

recording::RecordingEnv default_recording_env(shell::Shell& shell) {
  using namespace recording;
  RecordingEnv env;
  env.shell = &shell;
  env.state = &recording_state();
  env.audio = audio_system();
  env.windows = window_list();
  env.load_settings = [&shell]() -> Result<RecordingSettings> {
    PV_TRY(Settings s, load_settings(shell));
    return RecordingSettings{s.save_location, s.private_save_location, s.auto_detect, {}};
  };
  wire_calendar(env, shell);
  env.process_recording = [&shell](RecordingInfo info, std::optional<std::string> moved_from, SaveLocation saved_in) {
    summaries::process_recording(shell, info, moved_from, saved_in);
  };
  return env;
}

calendar::ReminderEnv reminder_env(shell::Shell& shell, const recording::RecordingEnv& recording) {
  return calendar::default_reminder_env(shell, [&recording](const calendar::UpcomingToast& t) {
    return recording::show_meeting_toast(*recording.shell, recording.windows, t.app,
                                         recording::ToastMode::upcoming(t.event_id, t.start, t.subject,
                                                                        t.sign_in_refused));
  });
}

summaries::WarmupSteps default_warmup_steps() {
  summaries::WarmupSteps steps;
  steps.load_settings = [](shell::Shell& app) { return load_settings(app); };
  steps.ensure_dictation_model = [](shell::Shell& app) -> Result<void> {
    PV_TRY(auto paths, ensure_dictation_model(app));
    (void)paths;
    return {};
  };
  steps.ensure_speech_engine = [](shell::Shell& app) -> Result<void> {
    PV_TRY(auto paths, transcription::ensure_speech_engine(app));
    (void)paths;
    return {};
  };
  steps.ensure_summary_model = [](shell::Shell& app) -> Result<void> {
    PV_TRY(auto path, summaries::ensure_summary_model(app));
    (void)path;
    return {};
  };
  return steps;
}

}  // namespace parlavine
