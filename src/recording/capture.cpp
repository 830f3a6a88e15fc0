#include "recording/capture.h"

#include <pthread.h>

#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/os_error.h"

namespace parlavine::recording {
namespace {

constexpr auto kPassWait = std::chrono::milliseconds(100);
constexpr auto kHeaderSync = std::chrono::milliseconds(500);
constexpr auto kRetry = std::chrono::milliseconds(500);
constexpr auto kSpaceCheck = std::chrono::seconds(1);
constexpr double kPassTolerance = 0.2;
constexpr const char* kUnknownFailure = "unknown error";  // a throw that is not a std::exception

uint64_t to_count(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

double seconds_between(SteadyClock::time_point a, SteadyClock::time_point b) {
  return b > a ? std::chrono::duration<double>(b - a).count() : 0.0;
}

void fail(const CaptureJob& job, const std::string& text) {
  log_line(job.thread_name + " error: " + text);
  std::lock_guard<std::mutex> l(job.outcome->mu);
  job.outcome->error = text;
}

void tell(const CaptureJob& job, const std::string& text) {
  log_line(job.thread_name + ": " + text);
  if (job.notify) job.notify({job.thread_name, job.track_path.string(), text, std::nullopt});
}

// One capture while it runs: the track, the stream (none while the device is away) and what the page
// was told.
struct Capture {
  Capture(CaptureJob& j, std::unique_ptr<TrackFile> f) : job(j), file(std::move(f)) {}

  CaptureJob& job;
  std::unique_ptr<TrackFile> file;
  uint64_t counter = 0;
  std::unique_ptr<audio::CaptureStream> stream;
  std::optional<SteadyClock::time_point> lost_since;  // the device has been away since then
  double missed = 0;
  bool told_lost = false;
  bool ending = false;  // the recording was asked to end
  std::vector<float> floats;
  std::vector<int16_t> pcm;

  bool microphone() const { return job.device == audio::CaptureDevice::kMicrophone; }

  void record_outcome() {
    std::lock_guard<std::mutex> l(job.outcome->mu);
    job.outcome->samples = counter;
    job.outcome->missed_seconds = missed + (lost_since ? seconds_between(*lost_since, SteadyClock::now()) : 0.0);
  }

  Result<void> write_floats() {
    pcm.resize(floats.size());
    for (size_t i = 0; i < floats.size(); ++i) pcm[i] = float_to_pcm16(floats[i]);
    PV_TRY_VOID(file->append(pcm.data(), pcm.size()));
    counter += pcm.size();
    return {};
  }

  // Opens the current default. A microphone that was lost is not replaced by a monitor.
  Result<std::unique_ptr<audio::CaptureStream>> open(bool first) {
    return job.audio->open_capture(job.device, {.refuse_monitor = microphone() && !first});
  }

  // Tries to capture again after a loss (or a failed first open); true once a stream is open.
  Result<bool> reopen(SteadyClock::time_point now, bool first) {
    auto opened = open(first);
    if (!opened.ok()) {
      if (!lost_since) lost_since = first ? job.start : now;
      if (!told_lost) {
        log_line(job.thread_name + ": can't capture: " + opened.error().text);
        bool server_gone = !job.audio->server_identity().ok();
        tell(job, server_gone ? kSoundSystemGone : microphone() ? kMicrophoneGone : kCallOutputGone);
        told_lost = true;
      }
      return false;
    }
    stream = std::move(opened).value();
    if (lost_since) missed += seconds_between(*lost_since, now);
    lost_since.reset();
    // The stream's first sample is heard now: the track is brought to the elapsed time first.
    PV_TRY_VOID(pad_silence(*file, counter, job.start, 0.0));
    if (told_lost) tell(job, microphone() ? kMicrophoneBack : kCallOutputBack);
    told_lost = false;
    return true;
  }

  // Moves to a new default device; the old stream stays until the new one is open.
  Result<void> follow_default() {
    auto opened = open(false);
    if (!opened.ok()) return {};
    floats.clear();
    if (stream->read(floats, std::chrono::milliseconds(0)).ok()) PV_TRY_VOID(write_floats());
    stream = std::move(opened).value();
    log_line(job.thread_name + ": now capturing " + stream->device_name());
    return pad_silence(*file, counter, job.start, 0.0);
  }

  void end_recording_once(const std::string& text) {
    if (ending) return;
    ending = true;
    tell(job, text);
    if (job.end_recording) job.end_recording();
  }

  void end_with(const std::string& text) {
    int error_number = file->error_number();
    stream.reset();
    (void)file->finalise();
    counter = file->samples();
    record_outcome();
    fail(job, text);
    end_recording_once(write_failure_text(error_number, text));
  }
};

// The capture from the first open to the stop; a failure ends it through end_with.
void capture_until_stopped(CaptureJob& job, Capture& c) {
  auto now = SteadyClock::now();
  auto opened = c.reopen(now, true);
  if (!opened.ok()) return c.end_with(opened.error().text);
  auto next_try = now + kRetry, next_follow = now, last_sync = now, last_space = now - kSpaceCheck;
  while (!job.stop->load()) {
    now = SteadyClock::now();
    if (!c.stream && now >= next_try) {
      auto r = c.reopen(now, false);
      if (!r.ok()) return c.end_with(r.error().text);
      if (!*r) next_try = now + kRetry;
    }
    if (c.stream) {
      c.floats.clear();
      auto r = c.stream->read(c.floats, kPassWait);
      if (!r.ok()) {
        // Lost: the next pass tries the default at once, so a device that simply gave way to another
        // (a headset unplugged) is followed without a word.
        log_line(job.thread_name + ": capture ended: " + r.error().text);
        c.stream.reset();
        c.lost_since = SteadyClock::now();
        next_try = now;
      } else if (auto w = c.write_floats(); !w.ok()) {
        return c.end_with(w.error().text);
      }
      if (c.stream && c.stream->default_changed() && now >= next_follow) {
        if (auto f = c.follow_default(); !f.ok()) return c.end_with(f.error().text);
        next_follow = now + kRetry;
      }
    } else {
      std::this_thread::sleep_for(kPassWait);
    }
    now = SteadyClock::now();
    if (auto p = pad_silence(*c.file, c.counter, job.start, kPassTolerance, now); !p.ok())
      return c.end_with(p.error().text);
    if (now - last_sync >= kHeaderSync) {
      if (auto s = c.file->sync_header(); !s.ok()) return c.end_with(s.error().text);
      last_sync = now;
      c.record_outcome();
    }
    if (now - last_space >= kSpaceCheck) {
      last_space = now;
      auto free = free_bytes(job.track_path.parent_path().string());
      if (free && *free < kMinFreeBytes) c.end_recording_once(kDiskFull);
    }
  }
  // What the server already delivered still belongs to the recording.
  if (c.stream) {
    c.floats.clear();
    if (c.stream->read(c.floats, std::chrono::milliseconds(0)).ok()) {
      if (auto w = c.write_floats(); !w.ok()) return c.end_with(w.error().text);
    }
    c.stream.reset();
  }
  now = SteadyClock::now();
  if (auto p = pad_silence(*c.file, c.counter, job.start, 0.0, now); !p.ok()) return c.end_with(p.error().text);
  if (c.lost_since) c.missed += seconds_between(*c.lost_since, now);
  c.lost_since.reset();
  if (auto f = c.file->finalise(); !f.ok()) return c.end_with(f.error().text);
  c.record_outcome();
}

}  // namespace

Result<void> pad_silence(TrackFile& file, uint64_t& counter, SteadyClock::time_point start, double tolerance_s,
                         SteadyClock::time_point now) {
  double elapsed = now > start ? std::chrono::duration<double>(now - start).count() : 0.0;
  uint64_t expected = to_count(elapsed * 16000.0);
  uint64_t slack = to_count(tolerance_s * 16000.0);
  if (expected > counter && expected - counter > slack) {
    PV_TRY_VOID(file.append_silence(expected - counter));
    counter = expected;
  }
  return {};
}

void capture_track(CaptureJob job) {
  if (!job.outcome) job.outcome = std::make_shared<CaptureOutcome>();
  auto created = TrackFile::create(job.track_path);
  if (!created.ok()) {
    fail(job, created.error().text);
    tell(job, kCantWritePrefix + created.error().text);
    if (job.end_recording) job.end_recording();
    return;
  }
  Capture c(job, std::move(created).value());
  // A throw ends the track as a failed write does: finalised, its true length kept, the recording ended.
  try {
    capture_until_stopped(job, c);
  } catch (const std::exception& e) {
    c.end_with(e.what());
  } catch (...) {
    c.end_with(kUnknownFailure);
  }
}

Result<CaptureHandle> spawn_capture_thread(CaptureJob job) {
  auto outcome = std::make_shared<CaptureOutcome>();
  job.outcome = outcome;
  std::string name = job.thread_name;
  try {
    std::thread t([job = std::move(job)]() mutable {
      pthread_setname_np(pthread_self(), job.thread_name.substr(0, 15).c_str());
      try {
        capture_track(job);
      } catch (const std::exception& e) {  // before the track exists, or while ending it
        fail(job, e.what());
      } catch (...) {
        fail(job, kUnknownFailure);
      }
    });
    return CaptureHandle(std::move(name), std::move(t), std::move(outcome));
  } catch (const std::system_error& e) {
    return make_error(os_error_text(e.code()));
  }
}

}  // namespace parlavine::recording
