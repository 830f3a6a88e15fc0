// Transcription of a stopped recording: the raw tracks become transcript.md (speaker turns in time
// order) and recording.wav (the mix for listening), then every turn line is cleaned (spoken punctuation,
// learned fixes). Words both sides hold at the same moment stay on one side only (cross_talk.h). Runs on
// the thread "process-recording"; shares no state with other threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/recording_info.h"
#include "core/settings.h"
#include "transcription/languages.h"
#include "transcription/speech_engine.h"
#include "transcription/track.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::transcription {

// The whole job: settings, the engine's files, both tracks, the two files, the clean-up pass. Answers the
// transcript's language row, or the first failure's text (files written before it stay).
Result<const LanguageRow*> transcribe_recording(shell::Shell& app, const recording::RecordingInfo& info,
                                                const std::filesystem::path& folder);
// The same after the settings and the engine's files are in hand (no events). `turns`, when given, receives
// the turns as transcript.md first gets them (before the clean-up pass), their starts in centiseconds.
Result<const LanguageRow*> transcribe_with(shell::Shell& app, const Settings& settings, const SpeechEnginePaths& paths,
                                           const recording::RecordingInfo& info, const std::filesystem::path& folder,
                                           std::vector<TranscriptTurn>* turns = nullptr);

// The turns of all tracks by start (stable: the call's first on equal starts). A track's piece joins the turn
// of its piece before, when that turn has <= 119 words or the piece goes on in the same speech range, unless
// another track speaks between the two in a turn begun since that turn began or for 0.5 s or more.
std::vector<TranscriptTurn> merge_turns(const std::vector<TrackTranscript>& tracks);
// The row of the track with more speech (the later wins ties), else `configured`, else English.
const LanguageRow* transcript_language(const std::vector<TrackTranscript>& tracks, const LanguageRow* configured);
// The header values of transcript.md for this recording.
TranscriptHeader transcript_header(const recording::RecordingInfo& info);
// A duration as "1.5s", "250ms", "12.003µs", "0ns".
std::string duration_text(std::chrono::nanoseconds d);
// Clean-up of a written transcript: each turn line's text through spoken punctuation and the fixes.
// Answers the new text (equal to `text` when nothing changed).
std::string clean_transcript_text(std::string_view text, const std::vector<FixPair>& fixes);

}  // namespace parlavine::transcription
