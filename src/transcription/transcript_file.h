// transcript.md: its layout (header, rule, one "**[time] label:** text" line per turn), the turn line
// reader, and write_markdown_file, through which every rewrite of a recording's Markdown file goes
// (replaced atomically, base/file_write.h). Pure functions except the file calls; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace parlavine::transcription {

struct TranscriptTurn {
  std::string label;
  std::string text;
  int64_t start = 0;  // centiseconds from the start of the recording
  bool operator==(const TranscriptTurn&) const = default;
};

struct TranscriptHeader {
  std::string title;
  std::string call;
  std::string participants;
  std::string recorded;  // may be empty
};

struct TurnLine {
  std::string_view time;
  std::string_view label;
  std::string_view text;  // to the end of what was given, line end included
};

// "mm:ss" under an hour, else "h:mm:ss"; centiseconds are dropped.
std::string turn_time_text(int64_t centiseconds);
// The whole file text: header, rule, turn lines (or "_No speech detected._").
std::string build_transcript_text(const TranscriptHeader& header, const std::vector<TranscriptTurn>& turns);
// (time, label, text) of a line beginning "**[", with the first "] " and the first ":** " after it.
std::optional<TurnLine> parse_turn_line(std::string_view line);
// Cuts `text` after every LF; each piece keeps its line end; no empty piece after a final LF.
std::vector<std::string_view> split_pieces(std::string_view text);
// Replaces the target with `text` through a temporary file beside it (write_file_atomically).
// Fails with the file system's text; the target is replaced only by a completely written file.
Result<void> write_markdown_file(const std::filesystem::path& target, std::string_view text);
// Reads a whole file as UTF-8 text; the system's text on failure, or the invalid-UTF-8 text.
Result<std::string> read_text_file(const std::filesystem::path& path);
// Writes a whole file in place (first writes); the system's text on failure.
Result<void> write_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace parlavine::transcription
