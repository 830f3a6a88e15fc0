#include "transcription/transcription.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/unicode.h"
#include "models/status.h"
#include "models/threads.h"
#include "transcription/cross_talk.h"
#include "transcription/echo/echo.h"
#include "transcription/fixes.h"
#include "transcription/mix.h"
#include "transcription/resample.h"
#include "transcription/spoken.h"
#include "transcription/vad.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kMergeWordLimit = 119;
constexpr int64_t kOwnTurnCentiseconds = 50;  // the other side's speech in a pause that makes it a turn of its own

void step_line(std::string_view step, Clock::time_point since) {
  log_line("[transcription] " + std::string(step) + ": " + duration_text(Clock::now() - since));
}

std::string recorded_text(const std::string& folder) {
  std::string name = fs::path(folder).filename().string();
  if (!unicode::is_valid_utf8(name) || name.size() < 19) return {};
  if (name.size() > 19 && (static_cast<unsigned char>(name[19]) & 0xC0) == 0x80) return {};
  return name.substr(0, 19);
}

// One track in memory: its samples (until transcribed, the microphone's until mixed) and speech ranges.
struct LoadedTrack {
  std::vector<float> samples;
  std::vector<SpeechRange> ranges;
};

Result<LoadedTrack> load_track(const fs::path& file, std::string_view name) {
  LoadedTrack t;
  auto t0 = Clock::now();
  PV_TRY(t.samples, load_track_16k(file));
  step_line(std::string(name) + ": read + resample", t0);
  return t;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds d) {
  long long ns = std::max<long long>(d.count(), 0);
  auto fmt = [](long long whole, long long frac, int digits, const char* unit) {
    std::string s = std::to_string(whole);
    if (frac > 0) {
      std::string f = std::to_string(frac);
      f.insert(0, size_t(digits) - f.size(), '0');
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s + unit;
  };
  if (ns >= 1000000000LL) return fmt(ns / 1000000000LL, ns % 1000000000LL, 9, "s");
  if (ns >= 1000000LL) return fmt(ns / 1000000LL, ns % 1000000LL, 6, "ms");
  if (ns >= 1000LL) return fmt(ns / 1000LL, ns % 1000LL, 3, "\xC2\xB5s");
  return std::to_string(ns) + "ns";
}

std::vector<TranscriptTurn> merge_turns(const std::vector<TrackTranscript>& tracks) {
  // Whether another track than `track` speaks between `from` and `to` (centiseconds) in a turn of its own
  // there: one begun since `since`, or 0.5 s of speech.
  auto others_speak = [&](size_t track, int64_t since, int64_t from, int64_t to) {
    for (size_t k = 0; k < tracks.size(); ++k) {
      if (k == track) continue;
      for (const auto& t : tracks[k].turns) {
        const int64_t heard = std::min(t.end, to) - std::max(t.turn.start, from);
        if (heard > 0 && (t.turn.start >= since || heard >= kOwnTurnCentiseconds)) return true;
      }
    }
    return false;
  };
  // Each track's pieces join into turns until the other side speaks between two of them; pieces of one
  // range were one stretch of speech, across ranges the word limit holds.
  std::vector<TranscriptTurn> all;
  for (size_t k = 0; k < tracks.size(); ++k) {
    const TrackTurn* last = nullptr;
    for (const auto& piece : tracks[k].turns) {
      if (last && (piece.range == last->range || split_words(all.back().text).size() <= kMergeWordLimit) &&
          !others_speak(k, all.back().start, last->end, piece.turn.start)) {
        all.back().text += ' ';
        all.back().text += piece.turn.text;
      } else {
        all.push_back(piece.turn);
      }
      last = &piece;
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const TranscriptTurn& a, const TranscriptTurn& b) { return a.start < b.start; });
  return all;
}

const LanguageRow* transcript_language(const std::vector<TrackTranscript>& tracks, const LanguageRow* configured) {
  const TrackTranscript* best = nullptr;
  for (const auto& t : tracks) {
    if (!t.language) continue;
    if (!best || t.speech_centiseconds >= best->speech_centiseconds) best = &t;
  }
  if (best) return best->language;
  return configured ? configured : &kLanguages[0];
}

TranscriptHeader transcript_header(const recording::RecordingInfo& info) {
  TranscriptHeader h;
  h.title = info.meeting_subject ? *info.meeting_subject : info.call_kind;
  h.call = info.call_kind;
  std::string self = info.self_name ? *info.self_name : "You";
  h.participants = self;
  if (info.other_party) {
    h.participants += ", " + *info.other_party;
  } else if (info.call_audio_file) {
    h.participants += ", Other person";
  }
  h.recorded = recorded_text(info.folder);
  return h;
}

std::string clean_transcript_text(std::string_view text, const std::vector<FixPair>& fixes) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view piece : split_pieces(text)) {
    auto line = parse_turn_line(piece);
    if (!line) {
      out += piece;
      continue;
    }
    std::string cleaned = apply_learned_fixes(apply_spoken_punctuation(unicode::trim_end(line->text), false), fixes);
    out += "**[";
    out += line->time;
    out += "] ";
    out += line->label;
    out += ":** ";
    out += cleaned;
    if (piece.ends_with('\n')) out += '\n';
  }
  return out;
}

Result<const LanguageRow*> transcribe_with(shell::Shell& app, const Settings& settings, const SpeechEnginePaths& paths,
                                           const recording::RecordingInfo& info, const fs::path& folder,
                                           std::vector<TranscriptTurn>* turns_out) {
  const LanguageRow* configured = language_by_code(settings.meeting_language);
  const std::string self_label = info.self_name ? *info.self_name : "You";
  const std::string other_label = info.other_party ? *info.other_party : "Other person";
  const TranscriptHeader header = transcript_header(info);

  std::vector<TrackTranscript> results;
  std::vector<std::vector<float>> levels;  // of each track as transcribed
  std::vector<SpeechRange> call_speech;
  std::optional<fs::path> call_file;
  if (info.call_audio_file) {
    std::error_code ec;
    if (fs::exists(*info.call_audio_file, ec)) call_file = fs::path(*info.call_audio_file);
  }

  MixPlan mix;
  mix.mic_file = info.you_file;
  if (call_file) {  // its samples are gone before the microphone's are read
    PV_TRY(LoadedTrack call, load_track(*call_file, "call audio"));
    auto t0 = Clock::now();
    PV_TRY(call.ranges, detect_speech(paths.vad_model, call.samples));
    step_line("call audio: voice detection (" + std::to_string(call.ranges.size()) + " regions)", t0);
    t0 = Clock::now();
    PV_TRY(std::vector<EchoFrame> returned,
           cancel_returned_voice(call.samples, info.you_file, call.ranges, models::thread_count()));
    call.ranges = trim_echo_ranges(call.ranges, returned);
    step_line("call audio: the user's voice returned taken out", t0);
    t0 = Clock::now();
    PV_TRY(TrackTranscript tr, transcribe_track(paths, call.samples, call.ranges, other_label, configured, kLanguages[0]));
    step_line("call audio: whisper", t0);
    results.push_back(std::move(tr));
    levels.push_back(tenth_levels(call.samples));
    mix.call_file = *call_file;
    mix.call_length = call.samples.size();
    mix.call_level = range_rms(call.samples, call.ranges);
    call_speech = std::move(call.ranges);
  }
  PV_TRY(LoadedTrack mic, load_track(info.you_file, "mic"));
  {
    std::vector<EchoFrame> echo;
    if (call_file) {
      auto t0 = Clock::now();
      PV_TRY(echo, cancel_call_echo(mic.samples, *call_file, call_speech, models::thread_count()));
      step_line("mic: echo cancellation", t0);
    }
    auto t0 = Clock::now();
    PV_TRY(mic.ranges, detect_speech(paths.vad_model, mic.samples));
    if (call_file) mic.ranges = trim_echo_ranges(mic.ranges, echo);
    step_line("mic: voice detection (" + std::to_string(mic.ranges.size()) + " regions kept)", t0);
    const LanguageRow* fallback = !results.empty() && results[0].language ? results[0].language : &kLanguages[0];
    t0 = Clock::now();
    PV_TRY(TrackTranscript tr, transcribe_track(paths, mic.samples, mic.ranges, self_label, configured, *fallback));
    step_line("mic: whisper", t0);
    results.push_back(std::move(tr));
    levels.push_back(tenth_levels(mic.samples));
    mix.mic_length = mic.samples.size();
    mix.mic_level = mic.ranges.empty() ? 0.0 : range_rms(mic.samples, mic.ranges);
    if (call_file) mix.mic_samples = mic.samples;  // without the echo
    mix.mic_ranges = call_file ? std::move(mic.ranges) : std::vector<SpeechRange>{{0, mic.samples.size()}};
    mix.mic_has_ranges = call_file ? !mix.mic_ranges.empty() : !mic.ranges.empty();
    if (!call_file) std::vector<float>().swap(mic.samples);
  }
  const LanguageRow* language = transcript_language(results, configured);
  if (call_file) remove_cross_talk(results, levels);
  std::vector<TranscriptTurn> turns = merge_turns(results);
  results.clear();

  const fs::path transcript = folder / "transcript.md";
  PV_TRY_VOID(write_text_file(transcript, build_transcript_text(header, turns)));
  if (turns_out) *turns_out = turns;

  auto t0 = Clock::now();
  PV_TRY_VOID(write_mix(mix, folder / "recording.wav"));
  step_line("recording.wav written", t0);

  std::vector<FixPair> fixes = load_learned_fixes(app);
  if (auto text = read_text_file(transcript); text.ok()) {
    std::string cleaned = clean_transcript_text(text.value(), fixes);
    if (cleaned != text.value()) (void)write_markdown_file(transcript, cleaned);
  }
  return language;
}

Result<const LanguageRow*> transcribe_recording(shell::Shell& app, const recording::RecordingInfo& info,
                                                const fs::path& folder) {
  PV_TRY(Settings settings, load_settings(app));
  models::emit_status(app, "checking_transcription_model", "Checking speech model\xE2\x80\xA6");
  PV_TRY(SpeechEnginePaths paths, ensure_speech_engine(app));
  models::emit_status(app, "transcribing", "Transcribing\xE2\x80\xA6");
  return transcribe_with(app, settings, paths, info, folder);
}

}  // namespace parlavine::transcription
