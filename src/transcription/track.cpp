#include "transcription/track.h"

#include <algorithm>

#include "base/log.h"
#include "base/unicode.h"
#include "transcription/fixes.h"

namespace parlavine::transcription {
namespace {

constexpr uint64_t kSilenceAfterRange = 9600;  // 0.6 s
constexpr uint64_t kNextRangeSlack = 4800;     // 0.3 s into the silence
constexpr uint64_t kStartSlack = 6400;         // 0.4 s: a piece's first word's midpoint after its speech begins
// A pause inside a range: 20 ms frames 20 dB or more under the range's level, for at least 0.26 s.
constexpr uint64_t kPauseFrame = 320;
constexpr uint64_t kMinPause = 13 * kPauseFrame;
constexpr double kPauseLevel = 0.1;

const std::string_view kHallucinationPhrases[] = {
    "sous-titrage société radio-canada",
    "sous-titrage st' 501",
    "sous-titres réalisés par la communauté d'amara.org",
    "sous-titres réalisés para la communauté d'amara.org",
    "merci d'avoir regardé cette vidéo",
    "subtitles by the amara.org community",
    "thanks for watching!",
    "thank you for watching.",
};

bool is_ascii_punct(unsigned char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

bool ends_sentence(std::string_view s) {
  return s.ends_with(".") || s.ends_with("!") || s.ends_with("?") || s.ends_with("\xE2\x80\xA6");
}

bool is_char_boundary(std::string_view s, size_t at) {
  return at == 0 || at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

// Byte position just after the last sentence end (".", "!", "?", "…"), or npos.
size_t after_last_sentence_end(std::string_view s) {
  size_t best = std::string_view::npos;
  size_t p = s.find_last_of(".!?");
  if (p != std::string_view::npos) best = p + 1;
  size_t e = s.rfind("\xE2\x80\xA6");
  if (e != std::string_view::npos && (best == std::string_view::npos || e + 3 > best)) best = e + 3;
  return best;
}

bool first_is_lower(std::string_view s) {
  std::u32string cps = unicode::decode_utf8(s.substr(0, std::min<size_t>(4, s.size())));
  if (cps.empty()) return false;
  char32_t c = cps[0];
  return (c >= U'a' && c <= U'z') || unicode::is_lowercase(c);
}

}  // namespace

std::string remove_hallucinations(std::string_view text) {
  std::string current(text);
  for (std::string_view phrase : kHallucinationPhrases) {
    for (;;) {
      std::string lower = unicode::to_lower(current);
      size_t at = lower.find(phrase);
      if (at == std::string::npos) break;
      size_t end = at + phrase.size();
      if (end > current.size() || !is_char_boundary(current, at) || !is_char_boundary(current, end)) break;
      current.erase(at, phrase.size());
    }
  }
  return join_words(split_words(current));
}

std::vector<SpeechRange> inner_pauses(std::span<const float> samples, std::span<const SpeechRange> ranges) {
  std::vector<SpeechRange> pauses;
  for (auto [s, e] : ranges) {
    e = std::min<uint64_t>(e, samples.size());
    if (e <= s) continue;
    double sum = 0;
    for (uint64_t j = s; j < e; ++j) sum += double(samples[j]) * double(samples[j]);
    const double quiet = sum / double(e - s) * kPauseLevel * kPauseLevel;
    bool heard = false;  // a loud frame before the quiet run
    uint64_t run = 0;    // first sample of the quiet run, 0 when none
    for (uint64_t f = s; f + kPauseFrame <= e; f += kPauseFrame) {
      double frame = 0;
      for (uint64_t j = f; j < f + kPauseFrame; ++j) frame += double(samples[j]) * double(samples[j]);
      if (frame / kPauseFrame <= quiet) {
        if (heard && !run) run = f;
        continue;
      }
      if (run && f - run >= kMinPause) pauses.emplace_back(run, f);
      heard = true;
      run = 0;
    }
  }
  return pauses;
}

std::vector<TrackTurn> map_segments(const std::vector<EngineSegment>& segments, std::span<const SpeechRange> ranges,
                                    const std::vector<StitchEntry>& stitch, std::span<const SpeechRange> pauses,
                                    std::string_view label) {
  // How many pauses lie before track position t (by their middle): which piece of its range t is in.
  auto pauses_before = [&](uint64_t t) {
    return size_t(std::partition_point(pauses.begin(), pauses.end(), [&](const SpeechRange& p) {
                    return p.first + (p.second - p.first) / 2 <= t;
                  }) - pauses.begin());
  };
  std::vector<TrackTurn> turns;
  size_t last_piece = SIZE_MAX;
  for (const auto& seg : segments) {
    std::string_view text = unicode::trim(seg.text);
    if (text.empty()) continue;
    if (text.size() >= 2 && ((text.front() == '(' && text.back() == ')') || (text.front() == '[' && text.back() == ']')))
      continue;
    uint64_t q = uint64_t(std::max<int64_t>(seg.key, 0)) * 160;
    auto it = std::upper_bound(stitch.begin(), stitch.end(), q,
                               [](uint64_t v, const StitchEntry& e) { return v < e.stitched_offset; });
    size_t i = it == stitch.begin() ? 0 : size_t(it - stitch.begin()) - 1;
    uint64_t len = ranges[i].second - ranges[i].first;
    uint64_t end_in_stitch = stitch[i].stitched_offset + len;
    uint64_t over = q > end_in_stitch ? q - end_in_stitch : 0;
    uint64_t time;
    if (over > kNextRangeSlack && i + 1 < ranges.size()) {
      ++i;
      time = ranges[i].first;
    } else {
      uint64_t into = q > stitch[i].stitched_offset ? q - stitch[i].stitched_offset : 0;
      time = ranges[i].first + std::min(len, into);
    }
    const size_t piece = pauses_before(time);
    if (!turns.empty() && turns.back().range == i && last_piece == piece) {
      turns.back().turn.text += ' ';
      turns.back().turn.text += text;
      continue;
    }
    // The piece's speech begins at its range's start or at the pause before it; the engine's time of its
    // first word may place the start up to 0.4 s later.
    const bool after_pause = piece > 0 && pauses[piece - 1].first >= ranges[i].first;
    const uint64_t begins = after_pause ? pauses[piece - 1].second : ranges[i].first;
    time = std::clamp(time, begins, std::min(begins + kStartSlack, ranges[i].second));
    // It ends at the next pause of its range, else with the range.
    const bool before_pause = piece < pauses.size() && pauses[piece].second <= ranges[i].second;
    const uint64_t ends = before_pause ? pauses[piece].first : ranges[i].second;
    turns.push_back({TranscriptTurn{std::string(label), std::string(text), int64_t(time / 160)},
                     int64_t(std::max(ends, time) / 160), i});
    last_piece = piece;
  }
  for (auto& t : turns) t.turn.text = remove_hallucinations(t.turn.text);
  return turns;
}

void repair_turns(std::vector<TrackTurn>& turns) {
  for (size_t k = 1; k < turns.size(); ++k) {
    std::string& prev = turns[k - 1].turn.text;
    std::string& cur = turns[k].turn.text;
    // Leading ASCII punctuation (with white space) belongs to the previous piece.
    size_t n = 0;
    while (n < cur.size()) {
      unsigned char c = static_cast<unsigned char>(cur[n]);
      if (is_ascii_punct(c)) {
        ++n;
        continue;
      }
      std::string_view rest(cur);
      rest.remove_prefix(n);
      std::string_view after_ws = unicode::trim_start(rest);
      if (after_ws.size() == rest.size()) break;
      n = cur.size() - after_ws.size();
    }
    std::string prefix(unicode::trim(std::string_view(cur).substr(0, n)));
    if (!prefix.empty()) {
      cur = std::string(unicode::trim_start(std::string_view(cur).substr(n)));
      prev = std::string(unicode::trim_end(prev)) + prefix;
    }
    // Within a range the engine heard the speech whole: only a range boundary cuts a sentence.
    if (turns[k].range == turns[k - 1].range) continue;
    if (ends_sentence(unicode::trim_end(prev))) continue;
    if (cur.empty() || !first_is_lower(cur)) continue;
    size_t cut = after_last_sentence_end(prev);
    if (cut == std::string_view::npos) continue;
    std::string tail(unicode::trim(std::string_view(prev).substr(cut)));
    if (tail.empty() || split_words(tail).size() > 5) continue;
    cur = tail + " " + cur;
    prev = std::string(unicode::trim(std::string_view(prev).substr(0, cut)));
  }
  std::erase_if(turns, [](const TrackTurn& t) { return unicode::is_blank(t.turn.text); });
}

Result<TrackTranscript> transcribe_track(const SpeechEnginePaths& paths, std::span<const float> samples,
                                         std::span<const SpeechRange> ranges, std::string_view label,
                                         const LanguageRow* language, const LanguageRow& fallback) {
  TrackTranscript out;
  if (ranges.empty()) return out;
  for (const auto& [s, e] : ranges) out.speech_centiseconds += int64_t((e - s) * 100 / 16000);
  // The engine hears each range followed by silence; the pieces point into the track, so the stitched
  // audio never exists in memory beside it.
  static const std::vector<float> silence(kSilenceAfterRange, 0.0f);
  std::vector<StitchEntry> stitch;
  std::vector<std::span<const float>> stitched;
  uint64_t offset = 0;
  for (const auto& [s, e] : ranges) {
    stitch.push_back({offset, s});
    stitched.push_back(samples.subspan(s, e - s));
    stitched.push_back(silence);
    offset += (e - s) + kSilenceAfterRange;
  }
  std::string code = language ? std::string(language->code) : "auto";
  PV_TRY(EngineTranscript result, run_whisper_cli(paths.engine, paths.large_model, stitched, code, std::nullopt, std::nullopt));
  const LanguageRow* detected = language_by_code(result.language);
  if (!detected) {
    log_line("[transcription] " + std::string(label) + ": detected unsupported language '" + result.language +
             "', redoing in " + std::string(fallback.english_name));
    PV_TRY(EngineTranscript redo, run_whisper_cli(paths.engine, paths.large_model, stitched, fallback.code,
                                                  std::nullopt, std::nullopt));
    result = std::move(redo);
    detected = &fallback;
  }
  out.language = detected;
  out.turns = map_segments(result.segments, ranges, stitch, inner_pauses(samples, ranges), label);
  repair_turns(out.turns);
  return out;
}

}  // namespace parlavine::transcription
