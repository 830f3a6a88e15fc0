#include "recording/capture.h"

#include <pthread.h>

#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/os_error.h"

namespace parlavine::recording {
namespace {

constexpr auto kPassWait = std::chrono::milliseconds(100);
constexpr auto kHeaderSync = std::chrono::milliseconds(500);
constexpr double kPassTolerance = 0.2;

uint64_t to_count(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

void fail(const CaptureJob& job, const std::string& text) {
  log_line(job.thread_name + " error: " + text);
  std::lock_guard<std::mutex> l(job.outcome->mu);
  job.outcome->error = text;
}

void record_samples(const CaptureJob& job, uint64_t samples) {
  std::lock_guard<std::mutex> l(job.outcome->mu);
  job.outcome->samples = samples;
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
  auto stream = job.audio->open_capture(job.device);
  if (!stream.ok()) return fail(job, stream.error().text);
  auto created = TrackFile::create(job.track_path);
  if (!created.ok()) return fail(job, created.error().text);
  std::unique_ptr<TrackFile> file = std::move(created).value();
  {
    std::lock_guard<std::mutex> l(job.outcome->mu);
    job.outcome->file_created = true;
  }
  uint64_t counter = 0;
  // The stream's first sample is heard now, not at the start instant: opening the device took time, and a
  // different time for each track. Pad to the elapsed time first so both tracks share the time origin.
  if (auto p = pad_silence(*file, counter, job.start, 0.0); !p.ok()) {
    (void)file->finalise();
    return fail(job, p.error().text);
  }
  std::vector<float> floats;
  std::vector<int16_t> pcm;
  auto last_sync = SteadyClock::now();
  auto end_with = [&](const std::string& text) {
    (void)file->finalise();
    record_samples(job, file->samples());
    fail(job, text);
  };
  while (!job.stop->load()) {
    floats.clear();
    auto r = (*stream)->read(floats, kPassWait);
    if (!r.ok()) return end_with(r.error().text);
    pcm.resize(floats.size());
    for (size_t i = 0; i < floats.size(); ++i) pcm[i] = float_to_pcm16(floats[i]);
    if (auto w = file->append(pcm.data(), pcm.size()); !w.ok()) return end_with(w.error().text);
    counter += pcm.size();
    if (auto p = pad_silence(*file, counter, job.start, kPassTolerance); !p.ok()) return end_with(p.error().text);
    auto now = SteadyClock::now();
    if (now - last_sync >= kHeaderSync) {
      if (auto s = file->sync_header(); !s.ok()) return end_with(s.error().text);
      last_sync = now;
      record_samples(job, counter);
    }
  }
  // What the server already delivered still belongs to the recording.
  floats.clear();
  if ((*stream)->read(floats, std::chrono::milliseconds(0)).ok()) {
    pcm.resize(floats.size());
    for (size_t i = 0; i < floats.size(); ++i) pcm[i] = float_to_pcm16(floats[i]);
    if (auto w = file->append(pcm.data(), pcm.size()); !w.ok()) return end_with(w.error().text);
    counter += pcm.size();
  }
  stream->reset();
  if (auto p = pad_silence(*file, counter, job.start, 0.0); !p.ok()) return end_with(p.error().text);
  if (auto f = file->finalise(); !f.ok()) return end_with(f.error().text);
  record_samples(job, counter);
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
      } catch (const std::exception& e) {
        fail(job, e.what());
      }
    });
    return CaptureHandle(std::move(name), std::move(t), std::move(outcome));
  } catch (const std::system_error& e) {
    return make_error(os_error_text(e.code()));
  }
}

}  // namespace parlavine::recording
