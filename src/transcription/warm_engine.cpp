#include "transcription/warm_engine.h"

#include <system_error>

#include "base/json.h"
#include "base/paths.h"
#include "models/threads.h"
#include "transcription/child_process.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// How long an engine that is told to stop may take to end before it is killed.
constexpr std::chrono::seconds kStopGrace{2};

// What tells a file's content apart for reuse: its size and change time.
struct FileStamp {
  uintmax_t size = 0;
  fs::file_time_type changed{};
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> file_stamp(const fs::path& file) {
  std::error_code ec;
  FileStamp stamp;
  stamp.size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  stamp.changed = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return stamp;
}

}  // namespace

struct WarmEngine::Process {
  LiveChild child;
  fs::path program;
  fs::path model;
  std::optional<FileStamp> program_stamp;
  std::optional<FileStamp> model_stamp;
  bool ready = false;
};

std::optional<ChildOutcome> read_engine_reply(std::string_view line) {
  std::optional<Json> reply = parse_json(line);
  if (!reply || !reply->is_object()) return std::nullopt;
  auto exit = reply->find("exit");
  auto err = reply->find("stderr");
  if (exit == reply->end() || !exit->is_number_integer() || err == reply->end() || !err->is_string())
    return std::nullopt;
  auto code = exit->get<int64_t>();
  if (code < 0 || code > 255) return std::nullopt;
  ChildOutcome outcome;
  outcome.exit_code = int(code);
  outcome.stderr_text = err->get<std::string>();
  return outcome;
}

fs::path warm_engine_program(const fs::path& whisper_cli) { return whisper_cli.parent_path() / "whisper-warm"; }

WarmEngine::WarmEngine(WarmEngineOptions options) : options_(std::move(options)) {}

WarmEngine::~WarmEngine() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  stop_process(lock);
  lock.unlock();
  if (watcher_.joinable()) watcher_.join();
}

void WarmEngine::stop_process(std::unique_lock<std::mutex>&) {
  if (process_) process_->child.finish(SteadyClock::now() + kStopGrace);
  process_.reset();
  wake_.notify_all();
}

void WarmEngine::watch() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_ && process_) {
    auto left = last_used_ + options_.idle_limit - options_.now();
    auto wait = std::min<SteadyClock::duration>(std::max<SteadyClock::duration>(left, std::chrono::milliseconds(1)),
                                                options_.watch_every);
    wake_.wait_for(lock, wait);
    if (!stopping_ && process_ && options_.now() - last_used_ >= options_.idle_limit) stop_process(lock);
  }
  watching_ = false;
}

bool WarmEngine::release_if_idle() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!process_ || options_.now() - last_used_ < options_.idle_limit) return false;
  stop_process(lock);
  return true;
}

void WarmEngine::release() {
  std::unique_lock<std::mutex> lock(mu_);
  stop_process(lock);
}

std::optional<int> WarmEngine::engine_pid() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!process_) return std::nullopt;
  return process_->child.pid();
}

Result<EngineTranscript> WarmEngine::run(const fs::path& program, const fs::path& model,
                                         std::span<const float> samples, std::string_view language,
                                         std::optional<uint32_t> audio_ctx, std::optional<std::string> prompt,
                                         const std::function<void(bool)>& getting_ready,
                                         std::optional<std::chrono::seconds> timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  const std::chrono::seconds limit = timeout.value_or(engine_timeout(samples.size()));
  const auto deadline = SteadyClock::now() + limit;
  // The engine ended on its own, or it is another program or holds another model: start a fresh one.
  std::optional<FileStamp> program_stamp = file_stamp(program), model_stamp = file_stamp(model);
  if (process_ && (process_->program != program || process_->program_stamp != program_stamp ||
                   process_->model != model || process_->model_stamp != model_stamp || process_->child.ended()))
    stop_process(lock);

  auto fail = [&](Error error) -> Result<EngineTranscript> {
    stop_process(lock);
    last_used_ = options_.now();
    return error;
  };
  // The engine's way of ending, as a whisper-cli run that ended the same way reports it; an engine that
  // answers out of turn is killed.
  enum class Ending { Closed, TimedOut, Garbled };
  auto ended = [&](Ending how) {
    ChildOutcome outcome = how == Ending::Closed ? process_->child.finish(SteadyClock::now() + kStopGrace)
                                                 : process_->child.kill();
    outcome.timed_out = how == Ending::TimedOut;
    return fail(engine_failure(outcome, limit));
  };

  if (!process_) {
    ChildSpec spec;
    spec.program = program;
    spec.args = {"--serve", "--model", model.string()};
    spec.env_overrides = engine_environment();
    auto child = LiveChild::start(spec);
    if (!child.ok())
      return make_error("Couldn't start the speech engine (" + paths::path_text(program) + "): " + child.error().text);
    process_ = std::make_unique<Process>(
        Process{std::move(child).value(), program, model, program_stamp, model_stamp, false});
    if (!watching_) {
      if (watcher_.joinable()) watcher_.join();
      watching_ = true;
      last_used_ = options_.now();
      watcher_ = std::thread([this] { watch(); });
    }
  }

  if (!process_->ready) {
    bool slow = false;
    const auto slow_at = SteadyClock::now() + options_.slow_start;
    for (std::string line; !process_->ready;) {
      switch (process_->child.read_line(line, slow ? deadline : std::min(slow_at, deadline))) {
        case LiveChild::Wait::Line:
          if (line != "ready") return ended(Ending::Garbled);
          process_->ready = true;
          break;
        case LiveChild::Wait::TimedOut:
          if (slow || SteadyClock::now() >= deadline) return ended(Ending::TimedOut);
          slow = true;
          if (getting_ready) getting_ready(true);
          break;
        case LiveChild::Wait::Closed:
          return ended(Ending::Closed);
      }
    }
    if (slow && getting_ready) getting_ready(false);
  }

  const std::span<const float> one[] = {samples};
  auto result = in_working_folder(AudioPieces(one), [&](const fs::path& wav, const fs::path& output_base) {
    std::vector<std::string> args =
        engine_arguments(model, wav, language, models::thread_count(), audio_ctx, prompt, output_base);
    (void)process_->child.take_stderr();
    if (!process_->child.send_line(compact_json(Json(args)))) return ended(Ending::Closed);
    std::string line;
    switch (process_->child.read_line(line, deadline)) {
      case LiveChild::Wait::TimedOut:
        return ended(Ending::TimedOut);
      case LiveChild::Wait::Closed:
        return ended(Ending::Closed);
      case LiveChild::Wait::Line:
        break;
    }
    std::optional<ChildOutcome> reply = read_engine_reply(line);
    if (!reply) return ended(Ending::Garbled);
    if (reply->exit_code.value_or(0) != 0) {
      reply->stderr_text = process_->child.take_stderr() + reply->stderr_text;
      return fail(engine_failure(*reply, limit));
    }
    return read_engine_result(output_base);
  });
  if (!result.ok() && process_) stop_process(lock);
  last_used_ = options_.now();
  return result;
}

}  // namespace parlavine::transcription
