// The meeting watch loop: every 3 s it stops a recording whose meeting application has left the
// microphone for 10 s, completes the details of a running recording once Teams or WhatsApp takes the
// microphone, and, while `auto_detect` is on and nothing is recorded, starts the recording during a
// calendar meeting the user has not skipped or else prompts through the toast (also while Microsoft refuses
// the calendar sign-in). With a calendar connected the capture starts first; the calendar's answer (on the
// start's lookup thread) then keeps it and shows the toast "recording" (also when the calendar can't be
// read), or drops it and prompts (no meeting, a refused sign-in) or stays silent (a skipped meeting). When
// the recording is stopped before the answer, the stop settles it the same way, without a toast.
//
// Threads: watch_meetings is the body of one long-lived thread; WatchState is private to it. The slot is
// taken only for short moments, never across a probe, a calendar request, a start or a stop.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "recording/env.h"

namespace parlavine::recording {

using WatchClock = std::chrono::steady_clock;

inline constexpr auto kWatchInterval = std::chrono::seconds(3);
inline constexpr auto kAbsenceLimit = std::chrono::seconds(10);

struct WatchState {
  std::optional<std::string> tracked_folder;
  bool seen_on_microphone = false;
  std::optional<WatchClock::time_point> absent_since;
  bool handled = false;
  std::optional<WatchClock::time_point> gone_since;
};

// One pass at time `now`.
void watch_pass(const RecordingEnv& env, WatchState& state, WatchClock::time_point now);

// Never returns: sleeps kWatchInterval, then runs a pass, for ever.
[[noreturn]] void watch_meetings(RecordingEnv env);

}  // namespace parlavine::recording
