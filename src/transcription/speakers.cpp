#include "transcription/speakers.h"

#include <algorithm>

#include "base/unicode.h"
#include "transcription/transcript_file.h"

namespace parlavine::transcription {

const char* const kLineGone = "That line is no longer in the transcript";
const char* const kTypeAName = "Type a name first";
const char* const kClickInside = "Click inside the line, where the other person starts speaking";

namespace {

std::string_view strip_line_end(std::string_view piece) {
  if (piece.ends_with('\n')) {
    piece.remove_suffix(1);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
  }
  return piece;
}

std::string shorten_sample(const std::string& text) {
  if (unicode::count_code_points(text) <= 160) return text;
  std::string head = text.substr(0, unicode::byte_offset_of(text, 160));
  size_t space = head.rfind(' ');
  if (space != std::string::npos) head.resize(space);
  return head + "\xE2\x80\xA6";
}

bool is_word_char(char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return true;
  if (c == U'.' || c == U'@' || c == U'_') return true;
  if (c >= 0xAA && unicode::is_alphabetic(c)) return true;
  if (c >= 0xB2 && unicode::is_numeric(c)) return true;
  return false;
}

char32_t char_before(std::string_view s, size_t at) {
  size_t i = at;
  while (i > 0) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) break;
  }
  std::u32string cps = unicode::decode_utf8(s.substr(i, at - i));
  return cps.empty() ? 0 : cps[0];
}

char32_t char_at(std::string_view s, size_t at) {
  std::u32string cps = unicode::decode_utf8(s.substr(at, std::min<size_t>(4, s.size() - at)));
  return cps.empty() ? 0 : cps[0];
}

// Pieces between ", " (empty pieces count).
std::vector<std::string_view> split_on_comma(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t sep = text.find(", ", start);
    parts.push_back(text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) return parts;
    start = sep + 2;
  }
}

}  // namespace

std::vector<TurnRow> turn_rows(std::string_view text) {
  std::vector<TurnRow> rows;
  for (std::string_view piece : split_pieces(text)) {
    if (auto line = parse_turn_line(strip_line_end(piece)))
      rows.push_back({std::string(line->time), std::string(line->label), std::string(line->text)});
  }
  return rows;
}

std::vector<TranscriptSpeaker> parse_transcript_speakers(std::string_view text) {
  std::vector<TranscriptSpeaker> list;
  std::vector<size_t> sample_chars;
  for (const TurnRow& row : turn_rows(text)) {
    auto it = std::find_if(list.begin(), list.end(), [&](const TranscriptSpeaker& s) { return s.label == row.label; });
    if (it == list.end()) {
      list.push_back({row.label, 0, "", ""});
      sample_chars.push_back(0);
      it = list.end() - 1;
    }
    size_t i = size_t(it - list.begin());
    ++it->turns;
    size_t chars = unicode::count_code_points(row.text);
    if (chars > sample_chars[i]) {
      it->sample = row.text;
      it->sample_at = row.at;
      sample_chars[i] = chars;
    }
  }
  for (auto& s : list) s.sample = shorten_sample(s.sample);
  return list;
}

std::string clean_speaker_name(std::string_view name) {
  std::string out;
  for (char c : unicode::trim(name))
    if (c != '\n' && c != '\r' && c != '*' && c != ':') out += c;
  return out;
}

Result<std::string> relabel_turn_text(std::string_view text, uint64_t index, std::string_view name) {
  std::string out;
  bool found = false;
  uint64_t n = 0;
  for (std::string_view piece : split_pieces(text)) {
    auto line = parse_turn_line(piece);
    if (line && n++ == index) {
      found = true;
      out += "**[" + std::string(line->time) + "] " + std::string(name) + ":** " +
             std::string(unicode::trim_end(line->text)) + "\n";
    } else {
      out += piece;
    }
  }
  if (!found) return make_error(kLineGone);
  return out;
}

Result<std::string> split_turn_text(std::string_view text, uint64_t index, uint64_t at_char, std::string_view name) {
  std::string out;
  bool found = false;
  uint64_t n = 0;
  for (std::string_view piece : split_pieces(text)) {
    auto line = parse_turn_line(piece);
    if (!line || n++ != index) {
      out += piece;
      continue;
    }
    found = true;
    std::string_view body = unicode::trim_end(line->text);
    size_t cut = unicode::byte_offset_of(body, size_t(std::min<uint64_t>(at_char, SIZE_MAX)));
    std::string_view head = unicode::trim(body.substr(0, cut));
    std::string_view tail = unicode::trim(body.substr(cut));
    if (head.empty() || tail.empty()) return make_error(kClickInside);
    std::string time(line->time);
    out += "**[" + time + "] " + std::string(line->label) + ":** " + std::string(head) + "\n\n**[" + time + "] " +
           std::string(name) + ":** " + std::string(tail) + "\n";
  }
  if (!found) return make_error(kLineGone);
  return out;
}

RenameMap build_rename_map(const std::vector<std::pair<std::string, std::string>>& names) {
  RenameMap map;
  for (const auto& name : names) {
    const std::string& label = name.first;  // a named variable: lambdas capture no structured bindings in clang 14
    std::string cleaned = clean_speaker_name(name.second);
    if (unicode::is_blank(cleaned) || cleaned == label) continue;
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& p) { return p.first == label; });
    if (it != map.end()) {
      it->second = cleaned;
    } else {
      map.emplace_back(label, cleaned);
    }
  }
  return map;
}

std::string rename_speakers_text(std::string_view text, const RenameMap& map) {
  auto lookup = [&](std::string_view label) -> const std::string* {
    for (const auto& [from, to] : map)
      if (from == label) return &to;
    return nullptr;
  };
  constexpr std::string_view kParticipants = "**Participants:** ";
  std::string out;
  out.reserve(text.size() + 64);
  for (std::string_view piece : split_pieces(text)) {
    if (auto line = parse_turn_line(piece)) {
      if (const std::string* to = lookup(line->label)) {
        out += "**[" + std::string(line->time) + "] " + *to + ":** " + std::string(line->text);
        continue;
      }
    } else if (piece.size() >= kParticipants.size() && piece.starts_with(kParticipants)) {
      std::string_view rest = piece.substr(kParticipants.size());
      std::string_view names = unicode::trim_end(rest);
      std::string_view tail = rest.substr(names.size());
      std::vector<std::string_view> parts = split_on_comma(names);
      // A label may itself hold several names ("Ana, Bo" for the call track): match whole runs of
      // pieces, the longest label first.
      std::string joined;
      for (size_t i = 0; i < parts.size();) {
        size_t best_len = 0;
        const std::string* best = nullptr;
        for (const auto& [from, to] : map) {
          std::vector<std::string_view> lp = split_on_comma(from);
          if (lp.size() <= best_len || i + lp.size() > parts.size()) continue;
          if (std::equal(lp.begin(), lp.end(), parts.begin() + std::ptrdiff_t(i))) {
            best_len = lp.size();
            best = &to;
          }
        }
        if (i) joined += ", ";
        joined += best ? *best : std::string(parts[i]);
        i += best ? best_len : 1;
      }
      out += std::string(kParticipants) + joined + std::string(tail);
      continue;
    }
    out += piece;
  }
  return out;
}

std::string rename_in_summary(std::string_view text, const RenameMap& map) {
  RenameMap active;
  for (const auto& p : map)
    if (!p.first.empty() && p.second.find(p.first) == std::string::npos) active.push_back(p);
  if (active.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  std::vector<size_t> next(active.size(), 0);
  for (size_t k = 0; k < active.size(); ++k) next[k] = text.find(active[k].first);
  while (i < text.size()) {
    // The earliest occurrence from i on; at one position the longest label.
    size_t best = std::string_view::npos, pick = 0;
    for (size_t k = 0; k < active.size(); ++k) {
      if (next[k] != std::string_view::npos && next[k] < i) next[k] = text.find(active[k].first, i);
      if (next[k] == std::string_view::npos) continue;
      if (best == std::string_view::npos || next[k] < best ||
          (next[k] == best && active[k].first.size() > active[pick].first.size())) {
        best = next[k];
        pick = k;
      }
    }
    if (best == std::string_view::npos) break;
    const std::string& label = active[pick].first;
    out.append(text.substr(i, best - i));
    size_t end = best + label.size();
    bool before_ok = best == 0 || !is_word_char(char_before(text, best));
    char32_t after = end < text.size() ? char_at(text, end) : 0;
    bool after_ok = end >= text.size() || after == U'.' || !is_word_char(after);
    out += before_ok && after_ok ? active[pick].second : label;
    i = end;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

}  // namespace parlavine::transcription
