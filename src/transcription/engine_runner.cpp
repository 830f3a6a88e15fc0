#include "transcription/engine_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/file_read.h"
#include "base/json_reader.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/unicode.h"
#include "models/threads.h"
#include "transcription/child_process.h"
#include "transcription/transcript_file.h"
#include "transcription/wav.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
using json::Node;
using json::ReadError;

// Reads a record written as an object (each listed key exactly once, others ignored) or as an array of
// its values in key order. `read_field(i, node)` reads field i.
template <typename F>
std::optional<ReadError> read_record(const Node& node, std::string_view name, std::span<const std::string_view> keys,
                                     F&& read_field) {
  if (node.kind == Node::Kind::Array) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i >= node.items.size())
        return json::fault_after(node, "invalid length " + std::to_string(node.items.size()) + ", expected struct " +
                                           std::string(name) + " with " + std::to_string(keys.size()) + " elements");
      if (auto e = read_field(i, node.items[i])) return e;
    }
    if (node.items.size() > keys.size())
      return json::fault_after(node, "invalid length " + std::to_string(node.items.size()) + ", expected struct " +
                                         std::string(name) + " with " + std::to_string(keys.size()) + " elements");
    return std::nullopt;
  }
  if (node.kind != Node::Kind::Object) return json::type_fault(node, "struct " + std::string(name));
  std::vector<bool> seen(keys.size(), false);
  for (const auto& [key, value] : node.members) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (key != keys[i]) continue;
      if (seen[i]) return json::fault_after(value, "duplicate field `" + key + "`");
      seen[i] = true;
      if (auto e = read_field(i, value)) return e;
    }
  }
  for (size_t i = 0; i < keys.size(); ++i)
    if (!seen[i]) return json::fault_after(node, "missing field `" + std::string(keys[i]) + "`");
  return std::nullopt;
}

constexpr std::string_view kOutputKeys[] = {"result", "transcription"};
constexpr std::string_view kResultKeys[] = {"language"};
constexpr std::string_view kSegmentKeys[] = {"offsets", "text"};
constexpr std::string_view kOffsetKeys[] = {"from", "to"};

std::optional<ReadError> read_segment(const Node& node, EngineSegment& seg) {
  int64_t from = 0, to = 0;
  auto err = read_record(node, "CliSegment", kSegmentKeys, [&](size_t i, const Node& v) -> std::optional<ReadError> {
    if (i == 0) {
      return read_record(v, "CliOffsets", kOffsetKeys, [&](size_t j, const Node& n) -> std::optional<ReadError> {
        auto r = json::read_i64(n);
        if (!r) return r.error();
        (j == 0 ? from : to) = r.value();
        return std::nullopt;
      });
    }
    auto r = json::read_string(v);
    if (!r) return r.error();
    seg.text = std::move(r.value());
    return std::nullopt;
  });
  if (err) return err;
  // (from + to) / 20 without overflow, truncated toward zero.
  __int128 sum = __int128(from) + __int128(to);
  seg.key = int64_t(sum / 20);
  return std::nullopt;
}

std::string exit_status_text(const ChildOutcome& o, std::chrono::seconds timeout) {
  if (o.timed_out) return "timed out after " + std::to_string(timeout.count()) + " s";
  if (o.signal) return "killed by signal " + std::to_string(*o.signal);
  unsigned code = unsigned(o.exit_code.value_or(0));
  if (code & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", code);
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(o.exit_code.value_or(0));
}

// The running program's folder first, then the current PATH.
std::optional<std::string> child_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return std::nullopt;
  std::string path = self.parent_path().string();
  if (const char* cur = std::getenv("PATH"); cur && *cur) path += std::string(":") + cur;
  return path;
}

Result<fs::path> make_working_folder() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (ns < 0) ns = 0;
  // A fresh folder only we can enter; the random suffix keeps its name unguessable.
  std::string tmpl = (paths::temp_dir() / ("parlavine-whisper-" + std::to_string(::getpid()) + "-" + std::to_string(ns) + "-XXXXXX")).string();
  std::error_code ec;
  fs::create_directories(paths::temp_dir(), ec);
  if (::mkdtemp(tmpl.data()) == nullptr) return make_error(os_error_text(errno));
  return fs::path(tmpl);
}

void clean_up(const fs::path& folder) {
  const char* debug = std::getenv("PARLAVINE_DEBUG_DIR");
  std::error_code ec;
  // An empty value counts as unset: meeting audio never lands in the current folder.
  if (debug && *debug && unicode::is_valid_utf8(debug)) {
    fs::path dir(debug);
    fs::create_directories(dir, ec);
    fs::rename(folder, dir / folder.filename(), ec);
  }
  fs::remove_all(folder, ec);
}

// whisper-cli escapes only quotes and backslashes inside its strings: a control character that a model
// produced would make the whole answer unreadable. Inside strings they become spaces.
std::string escape_raw_controls(std::string text) {
  bool in_string = false, escaped = false;
  for (char& c : text) {
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = false;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      c = ' ';
    }
  }
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> engine_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  if (auto path = child_path()) env.emplace_back("PATH", *path);
  return env;
}

Error engine_failure(const ChildOutcome& o, std::chrono::seconds timeout) {
  std::string err(unicode::trim(unicode::sanitize_utf8(o.stderr_text)));
  return make_error("Speech engine failed (" + exit_status_text(o, timeout) + "): " + err);
}

Result<EngineTranscript> in_working_folder(AudioPieces pieces, const EngineRunBody& body) {
  PV_TRY(fs::path folder, make_working_folder());
  auto result = [&]() -> Result<EngineTranscript> {
    fs::path wav = folder / "speech.wav";
    {
      PV_TRY(WavWriter writer, WavWriter::create(wav));
      for (std::span<const float> piece : pieces)
        for (float s : piece) PV_TRY_VOID(writer.write(s));
      PV_TRY_VOID(writer.finalize());
    }
    return body(wav, folder / "result");
  }();
  clean_up(folder);
  return result;
}

Result<EngineTranscript> read_engine_result(const fs::path& output_base) {
  fs::path file = output_base;
  file += ".json";
  PV_TRY(std::string bytes, read_file_bytes(file));
  // The engine can cut a character in two at a segment edge: such bytes read as U+FFFD instead of
  // failing the whole recording.
  return parse_engine_output(escape_raw_controls(unicode::sanitize_utf8(bytes)));
}

namespace {

Result<EngineTranscript> run_cli(const fs::path& engine, const fs::path& model, const fs::path& wav,
                                 const fs::path& output_base, std::string_view language,
                                 std::optional<uint32_t> audio_ctx, const std::optional<std::string>& prompt,
                                 std::chrono::seconds timeout) {
  ChildSpec spec;
  spec.program = engine;
  spec.args = engine_arguments(model, wav, language, models::thread_count(), audio_ctx, prompt, output_base);
  spec.env_overrides = engine_environment();
  spec.timeout = timeout;
  auto outcome = run_child(spec);
  if (!outcome.ok())
    return make_error("Couldn't start the speech engine (" + paths::path_text(engine) + "): " + outcome.error().text);
  const ChildOutcome& o = outcome.value();
  if (o.timed_out || o.signal || o.exit_code.value_or(0) != 0) return engine_failure(o, timeout);
  return read_engine_result(output_base);
}

}  // namespace

std::chrono::seconds engine_timeout(size_t samples) {
  return std::chrono::seconds(1800 + 3 * (samples / 16000));
}

std::vector<std::string> engine_arguments(const fs::path& model, const fs::path& wav, std::string_view language,
                                          int32_t threads, std::optional<uint32_t> audio_ctx,
                                          const std::optional<std::string>& prompt, const fs::path& output_base) {
  std::vector<std::string> a = {"--model",     model.string(),    "--file",         wav.string(),
                                "--language",  std::string(language), "--threads",  std::to_string(threads),
                                "--beam-size", "1",               "--best-of",      "1",
                                "--suppress-nst", "--no-prints",  "--output-json",  "--max-len",
                                "1",           "--split-on-word", "--audio-ctx",    std::to_string(audio_ctx.value_or(0)),
                                "--output-file", output_base.string()};
  if (prompt && !unicode::is_blank(*prompt)) {
    a.push_back("--prompt");
    a.push_back(*prompt);
  }
  return a;
}

Result<EngineTranscript> parse_engine_output(std::string_view json_text) {
  auto doc = json::parse_document(json_text);
  if (!doc) return doc.error().to_error();
  EngineTranscript out;
  auto err = read_record(doc.value(), "CliOutput", kOutputKeys, [&](size_t i, const Node& v) -> std::optional<ReadError> {
    if (i == 0) {
      return read_record(v, "CliResult", kResultKeys, [&](size_t, const Node& n) -> std::optional<ReadError> {
        auto r = json::read_string(n);
        if (!r) return r.error();
        out.language = std::move(r.value());
        return std::nullopt;
      });
    }
    if (v.kind != Node::Kind::Array) return json::type_fault(v, "a sequence");
    for (const Node& item : v.items) {
      EngineSegment seg;
      if (auto e = read_segment(item, seg)) return e;
      out.segments.push_back(std::move(seg));
    }
    return std::nullopt;
  });
  if (err) return err->to_error();
  return out;
}

Result<EngineTranscript> run_whisper_cli(const fs::path& engine, const fs::path& model, AudioPieces pieces,
                                         std::string_view language, std::optional<uint32_t> audio_ctx,
                                         std::optional<std::string> prompt, std::optional<std::chrono::seconds> timeout) {
  size_t samples = 0;
  for (std::span<const float> piece : pieces) samples += piece.size();
  return in_working_folder(pieces, [&](const fs::path& wav, const fs::path& output_base) {
    return run_cli(engine, model, wav, output_base, language, audio_ctx, prompt,
                   timeout.value_or(engine_timeout(samples)));
  });
}

Result<EngineTranscript> run_whisper_cli(const fs::path& engine, const fs::path& model, std::span<const float> samples,
                                         std::string_view language, std::optional<uint32_t> audio_ctx,
                                         std::optional<std::string> prompt, std::optional<std::chrono::seconds> timeout) {
  const std::span<const float> one[] = {samples};
  return run_whisper_cli(engine, model, AudioPieces(one), language, audio_ctx, std::move(prompt), timeout);
}

}  // namespace parlavine::transcription
