#include "dictation/session.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "core/settings.h"
#include "dictation/capture.h"
#include "dictation/ducking.h"
#include "dictation/env.h"
#include "dictation/pill.h"
#include "dictation/processing.h"
#include "dictation/state.h"
#include "dictation/stt.h"
#include "models/download.h"
#include "models/model_files.h"
#include "platform/shell/shell.h"

namespace parlavine::dictation {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSampleRoom = 480000;  // 30 s

Clock::duration elapsed_since(Clock::time_point t) {
  auto now = dictation_env().now();
  return now > t ? now - t : Clock::duration::zero();
}

bool is_ready(shell::Shell& shell, const Settings& settings) {
  if (!settings.dictation_engine.empty() && settings.dictation_engine != "local") return true;
  if (models::small_model_present(shell)) return true;
  return settings.dictation_quality == "best" && models::large_models_present(shell);
}

void stop_dictation(shell::Shell& shell, DictationSession session) {
  float seconds = std::chrono::duration<float>(elapsed_since(session.started_at)).count();
  char line[64];
  std::snprintf(line, sizeof line, "dictation: released after %.1fs, writing", static_cast<double>(seconds));
  log_line(line);
  dictation_writing().store(true);
  session.stop->store(true);
  std::vector<DuckedVolume> ducked = take_ducked();
  if (!ducked.empty()) {
    if (dictation_env().audio) restore_volumes(*dictation_env().audio, ducked);
    forget_ducked_record(shell);
  }
  bool started = start_detached("processing", [&shell, samples = session.samples, capture = session.capture] {
    process_dictation(shell, samples, capture);
  });
  if (!started) {
    // No processing thread: end the dictation here so the next press is not refused for good.
    (void)session.capture->join();
    set_pill_state(shell, "error", "Couldn't start writing the dictation");
    hide_pill_later(shell, 6);
    dictation_writing().store(false);
  }
}

void hands_free_timeout(shell::Shell& shell, Clock::time_point started_at) {
  dictation_env().sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kHandsFreeLimit));
  std::optional<DictationSession> taken;
  {
    auto slot = dictation_session().lock_ignoring_poison();
    if (slot->session && slot->session->started_at == started_at) taken = std::exchange(slot->session, std::nullopt);
  }
  if (taken) stop_dictation(shell, std::move(*taken));
}

void switch_to_hands_free(shell::Shell& shell, Clock::time_point started_at) {
  set_pill_state(shell, "hands_free", kHandsFreeDetail);
  // Without its timer the session still ends with the next press.
  (void)start_detached("hands-free timer", [&shell, started_at] { hands_free_timeout(shell, started_at); });
}

// Press with an empty slot (the slot is marked `starting` by the caller).
void start_session(shell::Shell& shell) {
  auto give_up = [] {
    auto slot = dictation_session().lock_ignoring_poison();
    slot->starting = false;
    slot->released_after.reset();
  };
  if (dictation_writing().load()) {
    give_up();
    log_line("dictation: pressed while still writing the last one");
    set_pill_state(shell, "writing", kStillWritingDetail);
    return;
  }
  auto settings = load_settings(shell);
  if (settings.ok() && !is_ready(shell, settings.value())) {
    give_up();
    const DictationEnv& env = dictation_env();
    if (env.start_models_warmup) env.start_models_warmup(shell);
    set_pill_state(shell, "writing", not_ready_detail(models::download_progress()));
    hide_pill_later(shell, 4);
    return;
  }
  log_line("dictation: listening");
  DictationSession session;
  session.samples->samples.reserve(kSampleRoom);
  try {
    *session.capture = start_capture(shell, session.stop, session.samples);
  } catch (const std::system_error& e) {
    give_up();
    log_line(std::string("dictation: failed to spawn thread: ") + e.what());
    return;
  }
  if (audio::AudioSystem* audio = dictation_env().audio) remember_ducked(shell, *audio, duck_other_streams(*audio));

  std::optional<DictationSession> replaced;
  std::optional<Clock::duration> released_after;
  bool stop = false;
  Clock::time_point started_at;
  {
    auto slot = dictation_session().lock_ignoring_poison();
    session.started_at = started_at = dictation_env().now();
    released_after = std::exchange(slot->released_after, std::nullopt);
    slot->starting = false;
    session.hands_free = released_after && *released_after < kTapLimit;
    stop = released_after && !session.hands_free;
    replaced = std::exchange(slot->session, std::move(session));
    if (stop) session = std::move(*std::exchange(slot->session, std::nullopt));
  }
  if (replaced) {
    // Never expected (the set-up is single flight), but a replaced capture must not run on unseen.
    replaced->stop->store(true);
    (void)replaced->capture->join();
  }
  set_pill_state(shell, "listening", kListeningDetail);
  // A release that came while the session was being set up: a tap goes hands-free, a hold ends it now.
  if (stop) stop_dictation(shell, std::move(session));
  else if (released_after) switch_to_hands_free(shell, started_at);
}

}  // namespace

std::string not_ready_detail(std::optional<double> download_percent) {
  std::string progress;
  if (download_percent) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %.0f%%", std::round(*download_percent));
    progress = buf;
  }
  return "Getting dictation ready…" + progress + " One-time download, then it just works.";
}

void handle_dictation_key(shell::Shell& shell, bool released) {
  enum class Act { kNothing, kStart, kHandsFree, kStop } act = Act::kNothing;
  std::optional<DictationSession> taken;
  Clock::time_point started_at;
  {
    auto slot = dictation_session().lock_ignoring_poison();
    if (slot->starting) {
      if (released && !slot->released_after) slot->released_after = elapsed_since(slot->pressed_at);
    } else if (!slot->session) {
      if (!released) {
        slot->starting = true;
        slot->pressed_at = dictation_env().now();
        act = Act::kStart;
      }
    } else if (released) {
      if (!slot->session->hands_free) {
        if (elapsed_since(slot->session->started_at) < kTapLimit) {
          slot->session->hands_free = true;
          started_at = slot->session->started_at;
          act = Act::kHandsFree;
        } else {
          taken = std::exchange(slot->session, std::nullopt);
          act = Act::kStop;
        }
      }
    } else if (slot->session->hands_free) {
      taken = std::exchange(slot->session, std::nullopt);
      act = Act::kStop;
    }
  }
  switch (act) {
    case Act::kNothing:
      break;
    case Act::kStart:
      try {
        start_session(shell);
      } catch (const std::exception& e) {
        auto slot = dictation_session().lock_ignoring_poison();
        slot->starting = false;
        slot->released_after.reset();
        log_line(std::string("dictation: start failed: ") + e.what());
      }
      break;
    case Act::kHandsFree:
      switch_to_hands_free(shell, started_at);
      break;
    case Act::kStop:
      stop_dictation(shell, std::move(*taken));
      break;
  }
}

void restore_ducked_volumes_at_start(shell::Shell& shell) {
  if (audio::AudioSystem* audio = dictation_env().audio) restore_ducked_volumes_from_record(shell, *audio);
}

}  // namespace parlavine::dictation
