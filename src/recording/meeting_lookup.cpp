#include "recording/meeting_lookup.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "base/late_answer.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "recording/detection.h"
#include "recording/meeting_info.h"

namespace parlavine::recording {
namespace {

// The first word of the display name without its parenthesised note; none without one.
std::optional<std::string> first_name(const calendar::CalendarAccount& account) {
  if (!account.display_name) return std::nullopt;
  std::string trimmed = trim_title_suffix(*account.display_name);
  auto words = unicode::split_whitespace(trimmed);
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

void run_lookup(const RecordingEnv& env, const std::shared_ptr<MeetingLookup>& lookup,
                const CalendarAnswered& on_answer) {
  CalendarAnswer answer;
  if (env.calendar_account) answer.account = env.calendar_account();
  if (lookup->abandoned()) {
    answer.meeting_failed = true;  // nobody waits for it any more
  } else if (env.current_meeting) {
    auto meeting = env.current_meeting();
    if (meeting.ok()) {
      answer.meeting = std::move(*meeting);
    } else {
      answer.meeting_failed = true;
      answer.sign_in_refused = env.calendar_sign_in_refused && env.calendar_sign_in_refused();
      log_line("recording: couldn't ask the calendar for the meeting: " + meeting.error().text);
    }
  }
  if (lookup->automatic()) answer.verdict = calendar_verdict(env, answer);

  std::optional<RecordingInfo> now;
  {
    auto guard = env.state->lock();
    if (guard.ok() && **guard && (**guard)->lookup == lookup) {
      ActiveRecording& active = ***guard;
      const RecordingInfo before = clone_recording_info(active.info);
      apply_calendar_answer(active, answer);
      RecordingInfo after = clone_recording_info(active.info);
      if (!(after == before)) emit_recording_state(*env.shell, true, &after);
      if (active.automatic) now = std::move(after);
    }
  }
  lookup->publish(answer);
  if (on_answer) on_answer(now, answer.verdict.value_or(CalendarVerdict::kNoAnswer));
}

}  // namespace

void MeetingLookup::publish(CalendarAnswer answer) {
  {
    std::lock_guard<std::mutex> l(mu_);
    answer_ = std::move(answer);
  }
  cv_.notify_all();
}

std::optional<CalendarAnswer> MeetingLookup::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> l(mu_);
  if (!cv_.wait_until(l, deadline, [this] { return answer_.has_value(); })) {
    abandoned_.store(true);
    return std::nullopt;
  }
  return answer_;
}

CalendarVerdict calendar_verdict(const RecordingEnv& env, const CalendarAnswer& answer) {
  if (answer.meeting_failed) {
    return answer.sign_in_refused ? CalendarVerdict::kSignInRefused : CalendarVerdict::kNoAnswer;
  }
  if (!answer.meeting) return CalendarVerdict::kNoMeeting;
  if (answer.meeting->id && env.skipped_event_ids) {
    auto ids = env.skipped_event_ids();
    if (std::find(ids.begin(), ids.end(), *answer.meeting->id) != ids.end()) return CalendarVerdict::kUnticked;
  }
  return CalendarVerdict::kMeeting;
}

void apply_account(RecordingInfo& info, const calendar::CalendarAccount& account) {
  info.self_name = first_name(account);
  info.self_email = account.email;
}

std::optional<calendar::CalendarAccount> ask_account_again(const RecordingEnv& env,
                                                           std::chrono::steady_clock::time_point deadline) {
  if (!env.calendar_account) return std::nullopt;
  std::string why;
  auto asked = ask_on_thread<std::optional<calendar::CalendarAccount>>(
      "account-again",
      [ask = env.calendar_account]() -> std::optional<calendar::CalendarAccount> {
        try {
          return ask();
        } catch (const std::exception& e) {
          log_line(std::string("recording: the account lookup failed: ") + e.what());
          return std::nullopt;
        }
      },
      {}, &why);
  if (!asked) {
    log_line("recording: couldn't ask the calendar for the account: " + why);
    return std::nullopt;
  }
  auto account = asked->wait_until(deadline);
  asked->abandon();
  return account ? *account : std::nullopt;
}

void apply_calendar_answer(ActiveRecording& recording, const CalendarAnswer& answer) {
  RecordingInfo& info = recording.info;
  if (answer.account) {
    apply_account(info, *answer.account);
    recording.self_addresses = answer.account->addresses;
  }
  if (recording.lookup && recording.lookup->app()) {
    const StartedApp& app = *recording.lookup->app();
    recording.meeting = answer.meeting;
    apply_meeting_details(info, app.app_name, app.window_title, answer.meeting, recording.self_addresses);
  } else if (info.captured_app && recording.meeting) {
    // Completed by the watch loop before the user's address was known: worked out again with it.
    apply_meeting_details(info, *info.captured_app, info.meeting_window_title, recording.meeting,
                          recording.self_addresses);
  }
  recording.meeting_in_progress = answer.meeting.has_value();
  if (recording.automatic &&
      (answer.verdict == CalendarVerdict::kUnticked || answer.verdict == CalendarVerdict::kNoMeeting ||
       answer.verdict == CalendarVerdict::kSignInRefused))
    recording.unwanted = true;
  recording.calendar_applied = true;
}

Result<void> start_meeting_lookup(const RecordingEnv& env, std::shared_ptr<MeetingLookup> lookup,
                                  CalendarAnswered on_answer) {
  try {
    std::thread([env, lookup = std::move(lookup), on_answer = std::move(on_answer)] {
      try {
        run_lookup(env, lookup, on_answer);
      } catch (const std::exception& e) {
        log_line(std::string("recording: the calendar lookup failed: ") + e.what());
        CalendarAnswer failed;
        failed.meeting_failed = true;
        lookup->publish(std::move(failed));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return make_error(os_error_text(e.code()));
  }
  return {};
}

}  // namespace parlavine::recording
