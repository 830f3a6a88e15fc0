#include "transcription/transcript_file.h"

#include <cstdio>

#include "base/file_read.h"
#include "base/file_write.h"
#include "base/unicode.h"

namespace parlavine::transcription {
namespace {

std::string two(int64_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

}  // namespace

std::string turn_time_text(int64_t s) {
  if (s < 0) s = 0;
  std::string mmss = two((s / 6000) % 60) + ":" + two((s / 100) % 60);
  if (s < 360000) return mmss;
  return std::to_string(s / 360000) + ":" + mmss;
}

std::string build_transcript_text(const TranscriptHeader& h, const std::vector<TranscriptTurn>& turns) {
  std::string header = "# " + h.title + "\n\n**Call:** " + h.call + "  \n**Participants:** " + h.participants +
                       "  \n**Recorded:** " + h.recorded + "\n";
  std::string out(unicode::trim(header));
  out += "\n\n---\n\n";
  if (turns.empty()) {
    out += "_No speech detected._\n";
    return out;
  }
  for (const auto& t : turns) {
    out += "**[" + turn_time_text(t.start) + "] " + t.label + ":** " + t.text + "\n\n";
  }
  return out;
}

std::optional<TurnLine> parse_turn_line(std::string_view line) {
  if (line.size() < 3 || line.substr(0, 3) != "**[") return std::nullopt;
  std::string_view rest = line.substr(3);
  size_t close = rest.find("] ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view after = rest.substr(close + 2);
  size_t colon = after.find(":** ");
  if (colon == std::string_view::npos) return std::nullopt;
  return TurnLine{rest.substr(0, close), after.substr(0, colon), after.substr(colon + 4)};
}

std::vector<std::string_view> split_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

Result<void> write_text_file(const std::filesystem::path& path, std::string_view text) {
  return write_file(path, text, 0644);
}

Result<void> write_markdown_file(const std::filesystem::path& target, std::string_view text) {
  return write_file_atomically(target, text, 0644);
}

Result<std::string> read_text_file(const std::filesystem::path& path) { return read_utf8_file(path); }

}  // namespace parlavine::transcription
