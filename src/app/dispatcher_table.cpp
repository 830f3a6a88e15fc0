// The table of commands: which arguments each reads and which subsystem function answers it.
#include <stdexcept>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "ats/commands.h"
#include "ats/signin.h"
#include "calendar/calendar_commands.h"
#include "core/least_forms.h"
#include "core/settings.h"
#include "dictation/listener.h"
#include "dictation/stt_keys.h"
#include "recording/commands.h"
#include "summaries/keys.h"
#include "summaries/models.h"
#include "transcription/transcript_commands.h"

namespace parlavine {

namespace {

using K = CommandKind;

Result<CommandWork> bound(CommandWork work) { return Result<CommandWork>(std::move(work)); }

CommandWork not_built() {
  return [] { return Result<OrderedJson>(make_error(kNotBuiltText)); };
}

// A provider argument, read by the settings record's enumeration rule.
Result<ByokProvider> provider_arg(const ArgReader& r) {
  PV_TRY(Json value, r.value("provider"));
  auto provider = read_provider_arg(value);
  if (!provider.ok()) return r.invalid("provider", provider.error().text);
  return provider;
}

// ---- recording ----

// Binds work that needs the recording services.
template <typename Fn>
Result<CommandWork> with_recording(CommandContext& ctx, Fn fn) {
  if (!ctx.recording) return bound(not_built());
  const recording::RecordingEnv* env = ctx.recording;
  return bound([env, fn = std::move(fn)]() -> Result<OrderedJson> { return fn(*env); });
}

Result<CommandWork> bind_start_recording(CommandContext& ctx, const ArgReader&) {
  return with_recording(ctx, [](const recording::RecordingEnv& env) { return recording::start_recording(env); });
}

Result<CommandWork> bind_stop_recording(CommandContext& ctx, const ArgReader&) {
  return with_recording(ctx, [](const recording::RecordingEnv& env) { return recording::stop_recording(env); });
}

Result<CommandWork> bind_current_recording(CommandContext&, const ArgReader&) {
  return bound([] { return Result<OrderedJson>(commands::current_recording()); });
}

Result<CommandWork> bind_recent_recordings(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(auto save_locations, r.text_list("saveLocations"));
  PV_TRY(auto limit, r.whole("limit"));
  return with_recording(ctx, [save_locations = std::move(save_locations), limit](const recording::RecordingEnv& env) {
    return Result<OrderedJson>(recording::recent_recordings(env, save_locations, limit));
  });
}

Result<CommandWork> bind_audio_clip(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(auto folder, r.text("folder"));
  PV_TRY(auto start_secs, r.number("startSecs"));
  PV_TRY(auto end_secs, r.number("endSecs"));
  return with_recording(ctx, [folder = std::move(folder), start_secs, end_secs](const recording::RecordingEnv& env) {
    return recording::audio_clip(env, folder, start_secs, end_secs);
  });
}

// ---- transcripts ----

Result<CommandWork> bind_transcript_turns(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(auto folder, r.text("folder"));
  return bound([&ctx, folder = std::move(folder)] { return transcription::transcript_turns(ctx.shell, folder); });
}

Result<CommandWork> bind_transcript_speakers(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(auto folder, r.text("folder"));
  return bound([&ctx, folder = std::move(folder)] { return transcription::transcript_speakers(ctx.shell, folder); });
}

// Binds a command on one turn that reads the transcript's folder, the turn's index and the text argument `key`.
using TurnTextFn = Result<OrderedJson> (*)(shell::Shell&, const std::string&, uint64_t, const std::string&);
Result<CommandWork> bind_turn_text(CommandContext& ctx, const ArgReader& r, std::string_view key, TurnTextFn fn) {
  PV_TRY(auto folder, r.text("folder"));
  PV_TRY(auto index, r.whole("index"));
  PV_TRY(auto text, r.text(key));
  return bound([&ctx, fn, folder = std::move(folder), index, text = std::move(text)] {
    return fn(ctx.shell, folder, index, text);
  });
}

Result<CommandWork> bind_rename_turn(CommandContext& ctx, const ArgReader& r) {
  return bind_turn_text(ctx, r, "name", transcription::rename_turn);
}

Result<CommandWork> bind_split_turn(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(auto folder, r.text("folder"));
  PV_TRY(auto index, r.whole("index"));
  PV_TRY(auto at_char, r.whole("atChar"));
  PV_TRY(auto name, r.text("name"));
  return bound([&ctx, folder = std::move(folder), index, at_char, name = std::move(name)] {
    return transcription::split_turn(ctx.shell, folder, index, at_char, name);
  });
}

Result<CommandWork> bind_rename_speakers(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(auto folder, r.text("folder"));
  PV_TRY(auto names, r.text_map("names"));
  return bound([&ctx, folder = std::move(folder), names = std::move(names)] {
    return transcription::rename_speakers(ctx.shell, folder, names);
  });
}

Result<CommandWork> bind_edit_turn(CommandContext& ctx, const ArgReader& r) {
  return bind_turn_text(ctx, r, "text", transcription::edit_turn);
}

Result<CommandWork> bind_speaker_suggestions(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(auto folder, r.text("folder"));
  return bound([&ctx, folder = std::move(folder)] { return transcription::speaker_suggestions(ctx.shell, folder); });
}

// ---- core ----

Result<CommandWork> bind_get_settings(CommandContext& ctx, const ArgReader&) {
  return bound([&ctx] { return commands::get_settings(ctx.shell); });
}

Result<CommandWork> bind_save_settings(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(Json value, r.value("settings"));
  auto settings = read_settings(value);
  if (!settings.ok()) return r.invalid("settings", settings.error().text);
  return bound([&ctx, s = std::move(*settings)]() mutable { return commands::save_settings(ctx.shell, std::move(s)); });
}

Result<CommandWork> bind_cloud_sync_service(CommandContext&, const ArgReader& r) {
  PV_TRY(auto path, r.text("path"));
  return bound([path = std::move(path)] {
    auto service = commands::cloud_sync_service(path);
    return Result<OrderedJson>(service ? OrderedJson(*service) : OrderedJson(nullptr));
  });
}

Result<CommandWork> bind_supported_languages(CommandContext&, const ArgReader&) {
  return bound([] { return Result<OrderedJson>(commands::supported_languages()); });
}

Result<CommandWork> bind_pick_save_folder(CommandContext& ctx, const ArgReader&) {
  return bound([&ctx] { return Result<OrderedJson>(commands::pick_save_folder(ctx.pick_folder)); });
}

Result<CommandWork> bind_cancel_shortcut_recording(CommandContext&, const ArgReader&) {
  return bound([] { return Result<OrderedJson>(commands::cancel_shortcut_recording()); });
}

Result<CommandWork> bind_set_meeting_recording(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(auto event_id, r.text("eventId"));
  PV_TRY(auto record, r.boolean("record"));
  return bound([&ctx, event_id = std::move(event_id), record] {
    return commands::set_meeting_recording(ctx.shell, event_id, record);
  });
}

Result<CommandWork> bind_models_status(CommandContext& ctx, const ArgReader&) {
  return bound([&ctx] { return Result<OrderedJson>(summaries::models_status(ctx.shell)); });
}

// ---- provider keys ----

OrderedJson null_json() { return OrderedJson(nullptr); }

Result<CommandWork> bind_test_byok_connection(CommandContext&, const ArgReader& r) {
  PV_TRY(auto provider, provider_arg(r));
  PV_TRY(auto model, r.text("model"));
  PV_TRY(auto base_url, r.text("baseUrl"));
  return bound([provider, model = std::move(model), base_url = std::move(base_url)]() -> Result<OrderedJson> {
    PV_TRY(std::string confirmation, summaries::test_byok_connection(provider, model, base_url));
    return OrderedJson(confirmation);
  });
}

Result<CommandWork> bind_set_byok_key(CommandContext&, const ArgReader& r) {
  PV_TRY(auto provider, provider_arg(r));
  PV_TRY(auto key, r.text("key"));
  return bound([provider, key = std::move(key)]() -> Result<OrderedJson> {
    PV_TRY_VOID(summaries::set_byok_key(provider, key));
    return null_json();
  });
}

Result<CommandWork> bind_has_byok_key(CommandContext&, const ArgReader& r) {
  PV_TRY(auto provider, provider_arg(r));
  return bound([provider]() -> Result<OrderedJson> {
    try {
      return OrderedJson(summaries::has_byok_key(provider));
    } catch (...) {
      return OrderedJson(false);  // a failed keyring read answers no key, never an error
    }
  });
}

Result<CommandWork> bind_clear_byok_key(CommandContext&, const ArgReader& r) {
  PV_TRY(auto provider, provider_arg(r));
  return bound([provider]() -> Result<OrderedJson> {
    PV_TRY_VOID(summaries::clear_byok_key(provider));
    return null_json();
  });
}

// ---- dictation ----

Result<CommandWork> bind_record_shortcut(CommandContext& ctx, const ArgReader&) {
  return bound([&ctx]() -> Result<OrderedJson> {
    PV_TRY(std::string label, dictation::record_shortcut(ctx.shell));
    return OrderedJson(label);
  });
}

Result<CommandWork> bind_set_stt_key(CommandContext&, const ArgReader& r) {
  PV_TRY(auto engine, r.text("engine"));
  PV_TRY(auto key, r.text("key"));
  return bound([engine = std::move(engine), key = std::move(key)] { return dictation::set_stt_key(engine, key); });
}

Result<CommandWork> bind_has_stt_key(CommandContext&, const ArgReader& r) {
  PV_TRY(auto engine, r.text("engine"));
  return bound([engine = std::move(engine)] { return Result<OrderedJson>(dictation::has_stt_key(engine)); });
}

Result<CommandWork> bind_clear_stt_key(CommandContext&, const ArgReader& r) {
  PV_TRY(auto engine, r.text("engine"));
  return bound([engine = std::move(engine)] { return dictation::clear_stt_key(engine); });
}

// ---- calendar ----

Result<CommandWork> bind_connect_calendar(CommandContext& ctx, const ArgReader&) {
  return bound([&ctx] { return calendar::connect_calendar(ctx.shell); });
}

Result<CommandWork> bind_calendar_status(CommandContext& ctx, const ArgReader&) {
  return bound([&ctx] { return calendar::calendar_status_command(ctx.shell); });
}

Result<CommandWork> bind_upcoming_meetings(CommandContext& ctx, const ArgReader&) {
  return bound([&ctx] { return calendar::upcoming_meetings_command(ctx.shell); });
}

Result<CommandWork> bind_disconnect_calendar(CommandContext& ctx, const ArgReader&) {
  return bound([&ctx] { return Result<OrderedJson>(calendar::disconnect_calendar(ctx.shell)); });
}

// ---- applicant tracking ----

Result<CommandWork> bind_zoho_connect(CommandContext& ctx, const ArgReader&) {
  return bound([&ctx] {
    return ats::zoho_connect({[&ctx](const std::string& url) { return ctx.shell.open_url(url); }});
  });
}

Result<CommandWork> bind_zoho_status(CommandContext&, const ArgReader&) {
  return bound([] { return Result<OrderedJson>(ats::zoho_status()); });
}

Result<CommandWork> bind_zoho_disconnect(CommandContext&, const ArgReader&) {
  return bound([] { return ats::zoho_disconnect(); });
}

Result<CommandWork> bind_push_to_zoho(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(auto folder, r.text("folder"));
  return bound([&ctx, folder = std::move(folder)] { return ats::push_to_zoho(ctx.shell, folder); });
}

Result<CommandWork> bind_sync_speakers_to_zoho(CommandContext& ctx, const ArgReader& r) {
  PV_TRY(auto folder, r.text("folder"));
  return bound([&ctx, folder = std::move(folder)] { return ats::sync_speakers_to_zoho(ctx.shell, folder); });
}

// ---- tests of the dispatcher ----

Result<CommandWork> bind_test_throw(CommandContext&, const ArgReader&) {
  return bound([]() -> Result<OrderedJson> { throw std::runtime_error("test failure"); });
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"start_recording", K::async, bind_start_recording},
      {"stop_recording", K::async, bind_stop_recording},
      {"current_recording", K::sync, bind_current_recording},
      {"recent_recordings", K::sync, bind_recent_recordings},
      {"audio_clip", K::sync, bind_audio_clip},
      {"transcript_turns", K::sync, bind_transcript_turns},
      {"transcript_speakers", K::sync, bind_transcript_speakers},
      {"rename_turn", K::sync, bind_rename_turn},
      {"split_turn", K::sync, bind_split_turn},
      {"rename_speakers", K::sync, bind_rename_speakers},
      {"edit_turn", K::sync, bind_edit_turn},
      {"speaker_suggestions", K::sync, bind_speaker_suggestions},
      {"get_settings", K::sync, bind_get_settings},
      {"save_settings", K::sync, bind_save_settings},
      {"cloud_sync_service", K::sync, bind_cloud_sync_service},
      {"supported_languages", K::sync, bind_supported_languages},
      {"pick_save_folder", K::async, bind_pick_save_folder},
      {"cancel_shortcut_recording", K::sync, bind_cancel_shortcut_recording},
      {"set_meeting_recording", K::sync, bind_set_meeting_recording},
      {"models_status", K::sync, bind_models_status},
      {"test_byok_connection", K::async, bind_test_byok_connection},
      {"set_byok_key", K::async, bind_set_byok_key},
      {"has_byok_key", K::async, bind_has_byok_key},
      {"clear_byok_key", K::async, bind_clear_byok_key},
      {"record_shortcut", K::async, bind_record_shortcut},
      {"set_stt_key", K::async, bind_set_stt_key},
      {"has_stt_key", K::async, bind_has_stt_key},
      {"clear_stt_key", K::async, bind_clear_stt_key},
      {"connect_calendar", K::async, bind_connect_calendar},
      {"calendar_status", K::async, bind_calendar_status},
      {"upcoming_meetings", K::async, bind_upcoming_meetings},
      {"disconnect_calendar", K::sync, bind_disconnect_calendar},
      {"zoho_connect", K::async, bind_zoho_connect},
      {"zoho_status", K::async, bind_zoho_status},
      {"zoho_disconnect", K::async, bind_zoho_disconnect},
      {"push_to_zoho", K::async, bind_push_to_zoho},
      {"sync_speakers_to_zoho", K::async, bind_sync_speakers_to_zoho},
  };
  return table;
}

const std::vector<CommandSpec>& test_command_table() {
  static const std::vector<CommandSpec> table = {
      {"test_throw", K::async, bind_test_throw},
      {"test_throw_sync", K::sync, bind_test_throw},
  };
  return table;
}

}  // namespace parlavine
