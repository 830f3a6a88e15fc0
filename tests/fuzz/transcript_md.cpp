// transcript.md's turn lines and speakers, and the speaker editor's rewrites of them: the pieces put back
// together are the text; relabelling, splitting and renaming a turn change that turn alone.
#include <string>

#include "base/unicode.h"
#include "transcription/speakers.h"
#include "transcription/transcript_file.h"
#include "support.h"

using namespace parlavine;
using namespace parlavine::transcription;
using parlavine::fuzz::check;

namespace {

void check_same_rows_but(const std::vector<TurnRow>& before, const std::vector<TurnRow>& after, size_t index,
                         std::string_view what) {
  for (size_t i = 0; i < before.size(); ++i) {
    if (i == index) continue;
    check(before[i].at == after[i].at && before[i].label == after[i].label && before[i].text == after[i].text, what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  std::string joined;
  for (std::string_view piece : split_pieces(text)) {
    check(!piece.empty(), "no piece is empty");
    joined += piece;
  }
  check(joined == text, "the pieces make the text");

  const std::vector<TurnRow> rows = turn_rows(text);
  uint64_t turns = 0;
  for (const auto& speaker : parse_transcript_speakers(text)) {
    turns += speaker.turns;
    if (unicode::is_valid_utf8(text)) check(unicode::is_valid_utf8(speaker.sample), "a sample line is UTF-8");
  }
  check(turns == rows.size(), "every turn belongs to one speaker");
  if (rows.empty()) {
    check(!relabel_turn_text(text, 0, "Ann").ok(), "no turn to relabel");
    return 0;
  }

  const size_t index = size % rows.size();
  auto relabelled = relabel_turn_text(text, index, "Ann");
  check(relabelled.ok(), "an existing turn relabels");
  auto after = turn_rows(*relabelled);
  check(after.size() == rows.size(), "relabelling keeps the number of turns");
  check(after[index].label == "Ann" && after[index].at == rows[index].at, "the relabelled turn has the new name");
  check(after[index].text == unicode::trim_end(rows[index].text), "the relabelled turn keeps its text");
  check_same_rows_but(rows, after, index, "relabelling changes no other turn");

  auto split = split_turn_text(text, index, size % 97, "Bo");
  if (split.ok()) {
    auto parts = turn_rows(*split);
    check(parts.size() == rows.size() + 1, "splitting adds one turn");
    check(parts[index].label == rows[index].label && parts[index + 1].label == "Bo", "the split turn's halves");
  }

  const std::string renamed = rename_speakers_text(text, build_rename_map({{rows[index].label, "Zed"}}));
  auto named = turn_rows(renamed);
  check(named.size() == rows.size(), "renaming keeps the number of turns");
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].label == rows[index].label) check(named[i].label == "Zed" || rows[i].label == "Zed", "a renamed turn");
  (void)rename_in_summary(text, build_rename_map({{rows[index].label, "Zed"}, {"Zed", rows[index].label}}));
  return 0;
}
