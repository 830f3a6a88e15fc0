// The speaker editor's reading and relabelling of transcript.md: turn rows, speakers with a sample line,
// relabelling one turn, splitting a turn, renaming speakers in transcript.md and summary.md, and the
// cleaning of typed names. Pure text functions here; the commands that read and write files are in
// transcript_commands.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace parlavine::transcription {

struct TurnRow {
  std::string at, label, text;
};

struct TranscriptSpeaker {
  std::string label;
  uint64_t turns = 0;
  std::string sample_at;
  std::string sample;  // the longest turn, shortened to 160 characters at a space, then "…"
};

using RenameMap = std::vector<std::pair<std::string, std::string>>;  // old label, new name

// Every turn line (line ends and a CR before them removed).
std::vector<TurnRow> turn_rows(std::string_view text);
std::vector<TranscriptSpeaker> parse_transcript_speakers(std::string_view text);
// Trims white space, then removes every LF, CR, "*" and ":".
std::string clean_speaker_name(std::string_view name);

extern const char* const kLineGone;      // "That line is no longer in the transcript"
extern const char* const kTypeAName;     // "Type a name first"
extern const char* const kClickInside;   // "Click inside the line, where the other person starts speaking"

// New file texts, or the command's error text. `name` is already cleaned and not empty.
Result<std::string> relabel_turn_text(std::string_view text, uint64_t index, std::string_view name);
Result<std::string> split_turn_text(std::string_view text, uint64_t index, uint64_t at_char, std::string_view name);
// Turn lines with an old label and the Participants line get the new names; line ends are kept.
std::string rename_speakers_text(std::string_view text, const RenameMap& map);
// Whole-word replacement of every old label in one pass (so swapped names stay swapped).
std::string rename_in_summary(std::string_view text, const RenameMap& map);
// The rename map of `names`: cleaned values, without blank ones and identities.
RenameMap build_rename_map(const std::vector<std::pair<std::string, std::string>>& names);

}  // namespace parlavine::transcription
