// What the calendar says about a recording that has just started: the user's account and the meeting in
// progress, asked on a thread of its own beside the capture, so a slow or silent network never delays the
// capture nor holds the recording slot.
//
// The thread asks `calendar_account` and then `current_meeting` (each with the calendar's own time-outs).
// When the answer comes while the recording is still in the slot, it is applied there under the slot's lock
// and `recording-state` is sent with the new details; otherwise the stop, which waits a few seconds for it,
// applies it to the record it took out. Either way the record ends as a start that asked the calendar first
// would have made it.
//
// Threads: start_meeting_lookup returns at once; the lookup's thread is detached and holds only copies and
// shared state. MeetingLookup may be used from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "calendar/calendar.h"
#include "recording/env.h"
#include "recording/recording_state.h"

namespace parlavine::recording {

// The calendar's answer: none stands for "not connected" or any failure, as for a start that asked first.
struct CalendarAnswer {
  std::optional<calendar::CalendarAccount> account;
  std::optional<calendar::CalendarMeeting> meeting;
};

// Called on the lookup's thread once the calendar has answered: the record as it now stands in the slot (none
// when the recording has been stopped meanwhile) and the meeting in progress.
using CalendarAnswered =
    std::function<void(const std::optional<RecordingInfo>&, const std::optional<calendar::CalendarMeeting>&)>;

// The meeting application a recording was started with, as read at the start (no network).
struct StartedApp {
  std::string app_name;
  std::optional<std::string> window_title;
};

// Shared by the lookup's thread, the recording slot and the stop.
class MeetingLookup {
 public:
  explicit MeetingLookup(std::optional<StartedApp> app) : app_(std::move(app)) {}

  const std::optional<StartedApp>& app() const { return app_; }

  // The lookup's thread: hands the answer to a waiting stop.
  void publish(CalendarAnswer answer);
  // The stop: the answer, waiting until `deadline` at most; none when it has not come by then (the lookup
  // is then abandoned: its thread sends no further request).
  std::optional<CalendarAnswer> wait_until(std::chrono::steady_clock::time_point deadline);
  bool abandoned() const { return abandoned_.load(); }

 private:
  const std::optional<StartedApp> app_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<CalendarAnswer> answer_;
  std::atomic<bool> abandoned_{false};
};

// How long a stop waits for a calendar that has not answered yet.
inline constexpr auto kStopWaitsForCalendar = std::chrono::seconds(3);

// Fills the record from the answer as a start that asked first would have: the user's first name and
// address, and, for a recording of a meeting application, its meeting details (apply_meeting_details).
// Also notes whether a meeting is in progress, which decides the base folder of a recording without one.
void apply_calendar_answer(ActiveRecording& recording, const CalendarAnswer& answer);

// Starts the lookup's thread for the recording that holds `lookup` in the slot; `on_answer` (may be empty)
// runs on that thread afterwards. Fails only when the thread cannot be started (the recording then keeps
// the details known without the calendar).
Result<void> start_meeting_lookup(const RecordingEnv& env, std::shared_ptr<MeetingLookup> lookup,
                                  CalendarAnswered on_answer);

}  // namespace parlavine::recording
