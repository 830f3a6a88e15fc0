// Summary instructions for a language model, and the summary of a transcript by the local model, with
// long transcripts cut into parts (map) whose notes are summarised again (reduce).
//
// Threads: pure text functions on any thread; summarize_* run on the thread of the model use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shell/shell.h"
#include "transcription/languages.h"

namespace parlavine::summaries {

class LocalContext;
class LocalModel;

inline constexpr std::size_t kSummaryTokenBudget = 13824;

std::string summary_prompt(const LanguageRow& row, std::string_view subject, std::string_view text);
// summary_prompt with "meeting transcript" and "Transcript:\n" + transcript: every provider request and
// short transcripts on the computer.
std::string transcript_prompt(const LanguageRow& row, std::string_view transcript);
std::string chunk_prompt(std::size_t i, std::size_t n, const LanguageRow& row, std::string_view chunk);

// What the summary needs of a model: token counts and one generation per prompt.
struct SummaryModel {
  std::function<Result<std::size_t>(std::string_view)> count_tokens;
  std::function<Result<std::string>(std::string_view)> generate;
};

// Lines of at most the budget, packed into parts of at most the budget (per-line counts + 1 per line feed);
// a line over the budget is first cut at word boundaries so no part exceeds it. A trailing part of white
// space only is dropped.
Result<std::vector<std::string>> split_into_chunks(const SummaryModel& model, std::string_view text);

// One generation when the transcript fits the budget, else parts -> notes (repeated while the notes are
// over the budget and there was more than one part) -> final summary. Sends "part i of n" and
// "final summary" as "summarizing" details.
Result<std::string> summarize_with(const SummaryModel& model, std::string_view transcript, const LanguageRow& row,
                                   shell::Shell& app);
// summarize_with on an open model use.
Result<std::string> summarize_locally(const LocalContext& context, const LocalModel& model,
                                      std::string_view transcript, const LanguageRow& row, shell::Shell& app);

}  // namespace parlavine::summaries
