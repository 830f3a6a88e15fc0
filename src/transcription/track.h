// Track transcription: one track's speech ranges, stitched with 0.6 s of silence after each, go to the
// engine in one run; its segments (words) map back onto the track's time line as pieces of speech, one per
// stretch of a range between the speaker's pauses, without subtitle credits, with sentences that a range
// boundary cut apart repaired. Blocks while the engine runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "transcription/engine_runner.h"
#include "transcription/languages.h"
#include "transcription/speech_engine.h"
#include "transcription/transcript_file.h"
#include "transcription/vad.h"

namespace parlavine::transcription {

// What a track's speaker said between two pauses; merge_turns joins a side's pieces into turns.
struct TrackTurn {
  TranscriptTurn turn;  // start in centiseconds: see map_segments
  int64_t end = 0;      // centiseconds: where its speech ends
  size_t range = 0;     // the speech range it was heard in
};

struct TrackTranscript {
  std::vector<TrackTurn> turns;  // in time order
  const LanguageRow* language = nullptr;  // null only when the track had no speech ranges
  int64_t speech_centiseconds = 0;
};

// `language` null lets the engine detect it; an unsupported detection is redone in `fallback`.
// Errors are the engine runner's texts.
Result<TrackTranscript> transcribe_track(const SpeechEnginePaths& paths, std::span<const float> samples,
                                         std::span<const SpeechRange> ranges, std::string_view label,
                                         const LanguageRow* language, const LanguageRow& fallback);

// The speaker's pauses inside the ranges: runs of 20 ms frames 20 dB or more under their range's level,
// 0.26 s or longer, with louder frames of the range before and after; in time order.
std::vector<SpeechRange> inner_pauses(std::span<const float> samples, std::span<const SpeechRange> ranges);

// Maps engine segments of the stitched buffer onto pieces, before the repairs: a range's words (placed by
// their midpoints) make one piece per stretch between its `pauses`. A piece's speech runs from its range's
// start or the pause before it to the next pause of its range or the range's end; its start is its first
// word's midpoint held within the first 0.4 s of that speech.
struct StitchEntry {
  uint64_t stitched_offset;
  uint64_t track_start;
};
std::vector<TrackTurn> map_segments(const std::vector<EngineSegment>& segments, std::span<const SpeechRange> ranges,
                                    const std::vector<StitchEntry>& stitch, std::span<const SpeechRange> pauses,
                                    std::string_view label);
// Filters every piece's text, moves leading punctuation to the piece before and cut-off sentence tails
// across range boundaries, drops empty pieces.
void repair_turns(std::vector<TrackTurn>& turns);

// Removes the subtitle credits and sign-offs (any letter case), then collapses white space.
std::string remove_hallucinations(std::string_view text);

}  // namespace parlavine::transcription
