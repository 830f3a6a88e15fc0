#include "summaries/prompts.h"

#include "base/unicode.h"
#include "models/status.h"
#include "summaries/local_llm.h"

namespace parlavine::summaries {
namespace {

constexpr const char* kSummaryTemplate =
    R"P(You are a note-taking assistant. Read the following {subject} and produce a concise, well-organized meeting summary in markdown with exactly these sections: ## {key_points}, ## {decisions}, ## {action_items}. Write the entire summary in {english_name}, including the section headings exactly as given. Always keep the concrete facts: people's names, companies, numbers and amounts (for example salary expectations), notice periods, dates, availability and agreed next steps — these matter most. In salary discussions people usually give amounts in thousands without the unit ("87,5 en fixe" or "I'm at 140" means about 87,500 or 140,000 per year), and a working schedule like "9/10", "4/5" or "80%" is part-time work, not pay — report both that way. Only include information actually present in the text — never invent names, numbers, or commitments. Something a person describes from their past is not a decision, and {action_items} are only things someone will do next (send, schedule, follow up), never facts about the person. If a section has nothing relevant, write "{none_noted}" under it. Output only the summary, not wrapped in a code block.)P"
    "\n"
    "\n"
    R"P({text})P";

constexpr const char* kChunkTemplate =
    R"P(You are a note-taking assistant. The following is part {i} of {n} of a meeting transcript. Write detailed bullet-point notes in {english_name} covering everything discussed in this part: topics, facts and figures, decisions, and any tasks or commitments with who owns them. Only include information actually present in the text — never invent anything. Output only the bullet points.)P"
    "\n"
    "\n"
    R"P(Transcript (part {i} of {n}):)P"
    "\n"
    R"P({chunk})P";

// Replaces each "{name}" of `tmpl` by its value; names not given stay as written.
std::string fill(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '{') {
      auto close = tmpl.find('}', i);
      if (close != std::string_view::npos) {
        std::string_view name = tmpl.substr(i + 1, close - i - 1);
        bool done = false;
        for (const auto& [k, v] : values)
          if (k == name) {
            out += v;
            done = true;
            break;
          }
        if (done) {
          i = close + 1;
          continue;
        }
      }
    }
    out += tmpl[i++];
  }
  return out;
}

// Lines of `text`: split at line feeds (a carriage return before one is dropped); a last piece counts only
// when not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// Cuts one over-long line at white space into pieces of at most `limit` tokens (summed per word; a
// tenth is kept free since joined words may tokenise differently). A single word over the limit is cut
// by characters.
Result<std::vector<std::string>> cut_long_line(const SummaryModel& model, std::string_view line, std::size_t limit) {
  std::size_t target = limit - limit / 10;
  std::vector<std::string> pieces;
  std::string current;
  std::size_t sum = 0;
  std::size_t i = 0;
  auto flush = [&] {
    if (!current.empty()) pieces.push_back(std::move(current));
    current.clear();
    sum = 0;
  };
  while (i < line.size()) {
    // One word with the white space before it.
    std::size_t j = i;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    std::string_view word = line.substr(i, j - i);
    i = j;
    PV_TRY(std::size_t t, model.count_tokens(word));
    if (t > target) {
      flush();
      std::size_t cps = unicode::count_code_points(word);
      std::size_t per = std::max<std::size_t>(1, cps * target / t);
      for (std::size_t c = 0; c < cps; c += per) pieces.push_back(unicode::slice_code_points(word, c, c + per));
      continue;
    }
    if (sum + t > target) flush();
    current += word;
    sum += t;
  }
  flush();
  return pieces;
}

}  // namespace

std::string summary_prompt(const LanguageRow& row, std::string_view subject, std::string_view text) {
  return fill(kSummaryTemplate, {{"subject", subject},
                                 {"key_points", row.key_points},
                                 {"decisions", row.decisions},
                                 {"action_items", row.action_items},
                                 {"english_name", row.english_name},
                                 {"none_noted", row.none_noted},
                                 {"text", text}});
}

std::string transcript_prompt(const LanguageRow& row, std::string_view transcript) {
  return summary_prompt(row, "meeting transcript", "Transcript:\n" + std::string(transcript));
}

std::string chunk_prompt(std::size_t i, std::size_t n, const LanguageRow& row, std::string_view chunk) {
  std::string si = std::to_string(i), sn = std::to_string(n);
  return fill(kChunkTemplate, {{"i", si}, {"n", sn}, {"english_name", row.english_name}, {"chunk", chunk}});
}

Result<std::vector<std::string>> split_into_chunks(const SummaryModel& model, std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  std::size_t sum = 0;
  auto add_line = [&](std::string_view line, std::size_t t) {
    if (sum + t + 1 > kSummaryTokenBudget && !part.empty()) {
      parts.push_back(std::move(part));
      part.clear();
      sum = 0;
    }
    part += line;
    part += '\n';
    sum += t + 1;
  };
  for (std::string_view line : split_lines(text)) {
    PV_TRY(std::size_t t, model.count_tokens(line));
    if (t + 1 <= kSummaryTokenBudget) {
      add_line(line, t);
      continue;
    }
    // One line alone would overflow a part: cut it at word boundaries.
    PV_TRY(auto pieces, cut_long_line(model, line, kSummaryTokenBudget - 1));
    for (const auto& piece : pieces) {
      PV_TRY(std::size_t pt, model.count_tokens(piece));
      add_line(piece, pt);
    }
  }
  if (!unicode::is_blank(part)) parts.push_back(std::move(part));
  return parts;
}

Result<std::string> summarize_with(const SummaryModel& model, std::string_view transcript, const LanguageRow& row,
                                   shell::Shell& app) {
  PV_TRY(std::size_t total, model.count_tokens(transcript));
  if (total <= kSummaryTokenBudget) return model.generate(transcript_prompt(row, transcript));

  std::string text(transcript);
  std::size_t previous = total;
  for (;;) {
    PV_TRY(auto parts, split_into_chunks(model, text));
    const std::size_t n = parts.size();
    std::string joined;
    for (std::size_t i = 0; i < n; ++i) {
      (void)models::emit_processing_status(
          app, {"summarizing", "part " + std::to_string(i + 1) + " of " + std::to_string(n), std::nullopt});
      PV_TRY(std::string note, model.generate(chunk_prompt(i + 1, n, row, parts[i])));
      if (i > 0) joined += "\n\n";
      joined += note;
    }
    text = std::move(joined);
    PV_TRY(std::size_t count, model.count_tokens(text));
    if (!(count > kSummaryTokenBudget && n > 1)) break;
    if (count >= previous) break;  // notes that don't shrink would repeat forever
    previous = count;
  }
  models::emit_summarizing(app, "final summary");
  return model.generate(summary_prompt(row, "notes, taken in order from one long meeting,", "Notes:\n" + text));
}

Result<std::string> summarize_locally(const LocalContext& context, const LocalModel& model,
                                      std::string_view transcript, const LanguageRow& row, shell::Shell& app) {
  SummaryModel m{[&](std::string_view t) { return count_tokens(model, t); },
                 [&](std::string_view p) { return generate_local(context, p); }};
  return summarize_with(m, transcript, row, app);
}

}  // namespace parlavine::summaries
