#include "app/wiring.h"

#include <cstdlib>

#include "ats/zoho.h"
#include "ats/zoho_hosts.h"
#include "calendar/calendar.h"
#include "calendar/reminders.h"
#include "core/recording_info.h"
#include "core/settings.h"
#include "dictation/dictation.h"
#include "recording/recording_state.h"
#include "recording/toast.h"
#include "summaries/models.h"
#include "summaries/pipeline.h"
#include "transcription/speech_engine.h"

namespace parlavine {

void install_hooks() {
  install_settings_hooks({[] { return ats::zoho_is_connected(); }, [](shell::Shell& shell) { setup_dictation(shell); }});
  recording::install_recording_query([] { return recording::current_recording_info(recording::recording_state()); });
}

void wire_calendar(recording::RecordingEnv& env, shell::Shell& shell) {
  env.current_meeting = [] { return calendar::current_calendar_meeting(); };
  env.calendar_account = []() -> std::optional<calendar::CalendarAccount> {
    auto token = calendar::valid_calendar_token();
    if (!token.ok()) return std::nullopt;
    auto account = calendar::fetch_account(*token);
    if (!account.ok()) return std::nullopt;
    return *account;
  };
  env.skipped_event_ids = [&shell] { return calendar::load_skipped_event_ids(shell); };
}

void install_test_overrides(bool automation) {
  if (!automation) return;
  auto env = [](const char* name) -> const char* { return std::getenv(name); };
  ats::ZohoHosts hosts = ats::default_zoho_hosts();
  if (const char* v = env("PARLAVINE_TEST_ZOHO_RELAY")) hosts.relay = v;
  if (const char* v = env("PARLAVINE_TEST_ZOHO_ACCOUNTS_SERVER")) hosts.default_accounts_server = v;
  if (const char* v = env("PARLAVINE_TEST_ZOHO_ACCOUNTS_HOSTS")) hosts.accounts_hosts = ats::parse_host_list(v);
  if (const char* v = env("PARLAVINE_TEST_ZOHO_RECRUIT_BASE")) hosts.recruit_api_base = v;
  if (const char* v = env("PARLAVINE_TEST_ZOHO_CA")) hosts.ca_file = v;
  ats::set_zoho_hosts(std::move(hosts));
}

recording::RecordingEnv default_recording_env(shell::Shell& shell) {
  using namespace recording;
  static std::unique_ptr<audio::AudioSystem> audio_system = audio::make_pulse_audio_system();
  static std::unique_ptr<desktop::WindowList> window_list = desktop::make_x11_window_list();
  RecordingEnv env;
  env.shell = &shell;
  env.state = &recording_state();
  env.audio = audio_system.get();
  env.windows = window_list.get();
  env.load_settings = [&shell]() -> Result<RecordingSettings> {
    PV_TRY(Settings s, load_settings(shell));
    return RecordingSettings{s.save_location, s.private_save_location, s.auto_detect};
  };
  wire_calendar(env, shell);
  env.process_recording = [&shell](RecordingInfo info) { summaries::process_recording(shell, info); };
  return env;
}

calendar::ReminderEnv reminder_env(shell::Shell& shell, const recording::RecordingEnv& recording) {
  return calendar::default_reminder_env(shell, [&recording](const calendar::UpcomingToast& t) {
    recording::show_meeting_toast(*recording.shell, recording.windows, t.app,
                                  recording::ToastMode::upcoming(t.event_id, t.start, t.subject));
  });
}

summaries::WarmupSteps default_warmup_steps() {
  summaries::WarmupSteps steps;
  steps.load_settings = [](shell::Shell& app) { return load_settings(app); };
  steps.ensure_dictation_model = ensure_dictation_model;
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
