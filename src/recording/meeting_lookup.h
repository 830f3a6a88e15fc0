// What the calendar says about a recording that has just started: the user's account and the meeting in
// progress, asked on a thread of its own beside the capture, so a slow or silent network never delays the
// capture nor holds the recording slot.
//
// The thread asks `calendar_account` and then `current_meeting` (each with the calendar's own time-outs).
// When the answer comes while the recording is still in the slot, it is applied there under the slot's lock
// and `recording-state` is sent with the new details; otherwise the stop, which waits a few seconds for it,
// applies it to the record it took out. Either way the record ends as a start that asked the calendar first
// would have made it. For a capture the watch loop started by itself the answer also settles whether it is
// kept (CalendarVerdict): an answer naming no meeting, or one the user unticked, marks it unwanted wherever
// it is applied, and whoever ends it then drops it; unless the user pressed Record before, which makes it
// the user's recording (begin_recording).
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

// What the calendar's answer says of a capture the watch loop started by itself.
enum class CalendarVerdict {
  kMeeting,    // a meeting the user has not unticked: kept
  kUnticked,   // a meeting in `skipped_event_ids`: dropped
  kNoMeeting,  // no meeting in progress: dropped
  kNoAnswer,   // the meeting couldn't be asked (network, the service): kept with what is known
  kSignInRefused,  // the identity platform refuses the sign-in: no answer will come until the user connects
                   // again; dropped, as for no meeting
};

// The calendar's answer. No account stands for "not connected" or any failure, as for a start that asked
// first; no meeting is "no meeting in progress" unless `meeting_failed`.
struct CalendarAnswer {
  std::optional<calendar::CalendarAccount> account;
  std::optional<calendar::CalendarMeeting> meeting;
  bool meeting_failed = false;  // network, an error status, a refused token: no word on the meeting
  bool sign_in_refused = false;  // it failed because the identity platform refuses the sign-in
  std::optional<CalendarVerdict> verdict;  // set for the watch loop's own capture only
};

// Called on the lookup's thread once the calendar has answered a start the watch loop made by itself: the
// record as it now stands in the slot (none when the recording has been stopped meanwhile, or the user
// pressed Record and made it theirs) and the verdict.
using CalendarAnswered = std::function<void(const std::optional<RecordingInfo>&, CalendarVerdict)>;

// The meeting application a recording was started with, as read at the start (no network).
struct StartedApp {
  std::string app_name;
  std::optional<std::string> window_title;
};

// Shared by the lookup's thread, the recording slot and the stop.
class MeetingLookup {
 public:
  // `automatic`: the recording is the watch loop's own (its answer carries a verdict).
  MeetingLookup(std::optional<StartedApp> app, bool automatic) : app_(std::move(app)), automatic_(automatic) {}

  const std::optional<StartedApp>& app() const { return app_; }
  bool automatic() const { return automatic_; }

  // The lookup's thread: hands the answer to a waiting stop.
  void publish(CalendarAnswer answer);
  // The stop: the answer, waiting until `deadline` at most; none when it has not come by then (the lookup
  // is then abandoned: its thread sends no further request).
  std::optional<CalendarAnswer> wait_until(std::chrono::steady_clock::time_point deadline);
  bool abandoned() const { return abandoned_.load(); }

 private:
  const std::optional<StartedApp> app_;
  const bool automatic_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<CalendarAnswer> answer_;
  std::atomic<bool> abandoned_{false};
};

// How long a stop waits for a calendar that has not answered yet.
inline constexpr auto kStopWaitsForCalendar = std::chrono::seconds(3);

// What `answer` says of a capture the watch loop started by itself (reads `skipped_event_ids`).
CalendarVerdict calendar_verdict(const RecordingEnv& env, const CalendarAnswer& answer);

// Fills the record from the answer as a start that asked first would have: the user's first name and
// address (an account found meanwhile by asking again stays when the answer has none), and, for a recording
// of a meeting application, its meeting details (apply_meeting_details) from the answer's meeting or, when the
// watch loop completed them before, from the meeting they were made from.
// Also notes whether a meeting is in progress, which decides the base folder of a recording without one,
// and marks the recording unwanted when the verdict drops it.
void apply_calendar_answer(ActiveRecording& recording, const CalendarAnswer& answer);

// The user's first name (the first word of the display name, without its parenthesised note) and address.
void apply_account(RecordingInfo& info, const calendar::CalendarAccount& account);

// Asks `calendar_account` once more on a thread of its own and waits for it until `deadline` at most; none
// when it gives no account by then (its late answer is dropped).
std::optional<calendar::CalendarAccount> ask_account_again(const RecordingEnv& env,
                                                           std::chrono::steady_clock::time_point deadline);

// Starts the lookup's thread for the recording that holds `lookup` in the slot; `on_answer` (may be empty)
// runs on that thread afterwards. Fails only when the thread cannot be started (the recording then keeps
// the details known without the calendar).
Result<void> start_meeting_lookup(const RecordingEnv& env, std::shared_ptr<MeetingLookup> lookup,
                                  CalendarAnswered on_answer);

}  // namespace parlavine::recording
