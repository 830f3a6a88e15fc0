// Track transcription: one track's speech ranges, stitched with 0.6 s of silence after each, go to the
// engine in one run; its segments map back onto the track's time line as one turn per range, without
// subtitle credits, with sentences that a range boundary cut apart repaired. Blocks while the engine runs.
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

struct TrackTranscript {
  std::vector<TranscriptTurn> turns;
  const LanguageRow* language = nullptr;  // null only when the track had no speech ranges
  int64_t speech_centiseconds = 0;
};

// `language` null lets the engine detect it; an unsupported detection is redone in `fallback`.
// Errors are the engine runner's texts.
Result<TrackTranscript> transcribe_track(const SpeechEnginePaths& paths, std::span<const float> samples,
                                         std::span<const SpeechRange> ranges, std::string_view label,
                                         const LanguageRow* language, const LanguageRow& fallback);

// Maps engine segments of the stitched buffer onto turns (one per range), before the repairs.
struct StitchEntry {
  uint64_t stitched_offset;
  uint64_t track_start;
};
std::vector<TranscriptTurn> map_segments(const std::vector<EngineSegment>& segments,
                                         std::span<const SpeechRange> ranges,
                                         const std::vector<StitchEntry>& stitch, std::string_view label);
// Filters every turn's text, moves punctuation and cut-off sentence tails across turns, drops empty turns.
void repair_turns(std::vector<TranscriptTurn>& turns);

// Removes the subtitle credits and sign-offs (any letter case), then collapses white space.
std::string remove_hallucinations(std::string_view text);

}  // namespace parlavine::transcription
