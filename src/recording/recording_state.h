// The recording slot (the record itself, RecordingInfo, is in core/recording_info.h).
//
// RecordingState is the one slot where the running recording lives: a mutex around an optional
// ActiveRecording. Every user locks it, works briefly and unlocks; nobody keeps a reference to the
// content outside the lock. A holder that throws while holding the lock poisons it for good: start and
// stop then fail with kPoisonedLockText, every other reader treats it as "nothing recorded".
//
// Threads: RecordingInfo has no lock of its own (copies are independent). RecordingState may be locked
// from any thread. emit_recording_state never waits on RecordingState (callers hold it while emitting).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/poison_mutex.h"
#include "base/result.h"
#include "calendar/calendar.h"
#include "core/recording_info.h"
#include "recording/save_folder.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::recording {

// How a capture thread ended. Written by the capture thread, read after it was joined (or at any time
// under the mutex).
struct CaptureOutcome {
  std::mutex mu;
  std::optional<std::string> error;  // the failure's text, when the thread ended by failing
  uint64_t samples = 0;              // samples written to the track (captured and padded)
  double missed_seconds = 0;         // time the device was not being captured (silence in the track)
};

// A capture thread: the thread and what it reports. Dropping a handle that was not joined detaches the
// thread, which goes on until the stop flag is set.
class CaptureHandle {
 public:
  CaptureHandle(std::string name, std::thread thread, std::shared_ptr<CaptureOutcome> outcome);
  CaptureHandle(CaptureHandle&&) noexcept = default;
  CaptureHandle& operator=(CaptureHandle&&) noexcept;
  ~CaptureHandle();

  const std::string& name() const { return name_; }
  // Waits for the thread; returns its outcome's error text, if it failed.
  std::optional<std::string> join();
  const std::shared_ptr<CaptureOutcome>& outcome() const { return outcome_; }

 private:
  std::string name_;
  std::thread thread_;
  std::shared_ptr<CaptureOutcome> outcome_;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

class MeetingLookup;  // meeting_lookup.h

// The content of the slot while a recording runs.
struct ActiveRecording {
  // `save_location` when the recording started, with its file system then: where the stop moves the
  // recording when it belongs there, while it is still there on that file system.
  SaveLocation base;
  RecordingInfo info;                 // live record; the watch loop may complete its meeting details
  StopFlag stop;                      // set once by the stop; polled by both capture threads
  std::optional<CaptureHandle> mic_thread;   // "mic-capture"
  std::optional<CaptureHandle> call_thread;  // "system-capture"
  // The calendar's answer for this recording, asked beside the capture; null when none was asked.
  std::shared_ptr<MeetingLookup> lookup;
  bool calendar_applied = false;     // the answer has been applied to `info`
  bool meeting_in_progress = false;  // it named a meeting in progress: the folder belongs in `base`
  SaveLocation started_in = {};      // the folder holding the recording's folder, as it was at the start
  // The watch loop started it by itself, and the user has not pressed Record since: the calendar's answer
  // decides whether it is kept.
  bool automatic = false;
  // The watch loop started it by itself and the calendar named no meeting, or one the user unticked: it is
  // not kept, whoever ends it.
  bool unwanted = false;
  // The calendar meeting the meeting details were made from, to work them out again when the user's own
  // address comes after them.
  std::optional<calendar::CalendarMeeting> meeting = std::nullopt;
  // The account's own addresses (CalendarAccount::addresses), for the meeting details.
  std::vector<std::string> self_addresses = {};
  // The start's look at the folders, made off the lock (save_folder.h). Until it is applied, info.folder is
  // only the folder meant, and `base` and `started_in` are not answered.
  FoldersLookup folders = {};
};

// Applies to `recording` what its FoldersLookup has found by `deadline` (waiting for it until then): the
// recording's folder under its free name with `started_in`, and, when `with_base`, the save location's file
// system as `base`. A folder that couldn't be made stays the folder meant.
void apply_found_folders(ActiveRecording& recording, std::chrono::steady_clock::time_point deadline, bool with_base);

// What of its FoldersLookup has not come is given up for good: `base` and `started_in` stay not answered
// (nothing is made in them) and a late answer is dropped.
void give_up_on_folders(ActiveRecording& recording);

// The managed slot: a poisonable mutex around the optional active recording. lock() fails with
// kPoisonedLockText once a holder threw while holding it.
using RecordingState = PoisonMutex<std::optional<ActiveRecording>>;

// The process's one RecordingState (the managed state registered at start-up).
RecordingState& recording_state();

// A copy of the running recording's record; none when idle or when the lock is poisoned
// (`current_recording`, the reminder loop).
std::optional<RecordingInfo> current_recording_info(RecordingState& state);

// Payload of `recording-state`: {"recording": bool, "info": RecordingInfo or null}, in that key order.
nlohmann::ordered_json recording_state_payload(bool recording, const RecordingInfo* info);
// Emits `recording-state` to every window. Never waits on RecordingState; posting cannot fail here.
void emit_recording_state(shell::Shell& shell, bool recording, const RecordingInfo* info);

}  // namespace parlavine::recording
