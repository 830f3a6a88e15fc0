#include "transcription/transcript_commands.h"

#include <system_error>

#include "base/paths.h"
#include "base/unicode.h"
#include "core/recording_info.h"
#include "platform/shell/shell.h"
#include "transcription/speakers.h"
#include "transcription/transcript_file.h"

namespace parlavine::transcription {

namespace fs = std::filesystem;

const char* const kFolderRefused = "That folder isn't a YAVO Parlavine recording folder";

namespace {

bool inside(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

OrderedJson speakers_json(const std::vector<TranscriptSpeaker>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& s : list)
    out.push_back(OrderedJson{{"label", s.label}, {"turns", s.turns}, {"sample_at", s.sample_at}, {"sample", s.sample}});
  return out;
}

Result<std::string> read_transcript(shell::Shell& app, const std::string& folder, fs::path* path_out) {
  PV_TRY(fs::path dir, recording_folder(app, folder));
  *path_out = dir / "transcript.md";
  return read_text_file(*path_out);
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> recording_folder(shell::Shell& app, const std::string& folder) {
  if (folder.empty()) return make_error(kFolderRefused);
  fs::path path = resolved(fs::path(folder));
  std::vector<fs::path> roots = {resolved(app.data_dir())};
  auto settings = load_settings(app);
  Settings s = settings.ok() ? settings.value() : default_settings();
  if (!unicode::is_blank(s.save_location)) roots.push_back(resolved(s.save_location));
  if (!unicode::is_blank(s.private_save_location)) roots.push_back(resolved(s.private_save_location));
  for (const auto& root : roots)
    if (inside(path, root) && path != root) return path;
  // A recording folder the program made elsewhere (an earlier save location): its meeting.json names it.
  std::error_code ec;
  if (fs::is_regular_file(path / "meeting.json", ec)) {
    if (auto text = read_text_file(path / "meeting.json"); text.ok()) {
      auto info = recording::read_recording_info(text.value());
      if (info.ok() && !info->folder.empty() && resolved(fs::path(info->folder)) == path) return path;
    }
  }
  return make_error(kFolderRefused);
}

Result<OrderedJson> transcript_turns(shell::Shell& app, const std::string& folder) {
  fs::path path;
  PV_TRY(std::string text, read_transcript(app, folder, &path));
  OrderedJson out = OrderedJson::array();
  for (const auto& r : turn_rows(text)) out.push_back(OrderedJson{{"at", r.at}, {"label", r.label}, {"text", r.text}});
  return out;
}

Result<OrderedJson> transcript_speakers(shell::Shell& app, const std::string& folder) {
  fs::path path;
  PV_TRY(std::string text, read_transcript(app, folder, &path));
  return speakers_json(parse_transcript_speakers(text));
}

Result<OrderedJson> rename_turn(shell::Shell& app, const std::string& folder, uint64_t index, const std::string& name) {
  std::string cleaned = clean_speaker_name(name);
  if (unicode::is_blank(cleaned)) return make_error(kTypeAName);
  fs::path path;
  PV_TRY(std::string text, read_transcript(app, folder, &path));
  PV_TRY(std::string out, relabel_turn_text(text, index, cleaned));
  PV_TRY_VOID(write_markdown_file(path, out));
  return OrderedJson(nullptr);
}

Result<OrderedJson> split_turn(shell::Shell& app, const std::string& folder, uint64_t index, uint64_t at_char,
                               const std::string& name) {
  std::string cleaned = clean_speaker_name(name);
  if (unicode::is_blank(cleaned)) return make_error(kTypeAName);
  fs::path path;
  PV_TRY(std::string text, read_transcript(app, folder, &path));
  PV_TRY(std::string out, split_turn_text(text, index, at_char, cleaned));
  PV_TRY_VOID(write_markdown_file(path, out));
  return OrderedJson(nullptr);
}

Result<OrderedJson> rename_speakers(shell::Shell& app, const std::string& folder,
                                    const std::vector<std::pair<std::string, std::string>>& names) {
  RenameMap map = build_rename_map(names);
  if (map.empty()) return OrderedJson(nullptr);
  fs::path path;
  PV_TRY(std::string text, read_transcript(app, folder, &path));
  PV_TRY_VOID(write_markdown_file(path, rename_speakers_text(text, map)));
  fs::path summary = path.parent_path() / "summary.md";
  auto summary_text = read_text_file(summary);
  if (!summary_text.ok()) return OrderedJson(nullptr);
  PV_TRY_VOID(write_markdown_file(summary, rename_in_summary(summary_text.value(), map)));
  return OrderedJson(nullptr);
}

Result<OrderedJson> speaker_suggestions(shell::Shell& app, const std::string& folder) {
  OrderedJson out = OrderedJson::array();
  auto dir = recording_folder(app, folder);
  if (!dir.ok()) return out;
  std::vector<std::string> candidates;
  if (auto meeting = read_text_file(dir.value() / "meeting.json"); meeting.ok()) {
    if (auto info = recording::read_recording_info(meeting.value()); info.ok()) {
      if (info->self_name) candidates.push_back(*info->self_name);
      if (info->other_party) {
        std::string_view rest = *info->other_party;
        for (;;) {
          size_t sep = rest.find(", ");
          candidates.emplace_back(rest.substr(0, sep));
          if (sep == std::string_view::npos) break;
          rest.remove_prefix(sep + 2);
        }
      }
      for (const auto& a : info->meeting_attendees) candidates.push_back(a);
    }
  }
  if (auto text = read_text_file(dir.value() / "transcript.md"); text.ok())
    for (const auto& s : parse_transcript_speakers(text.value())) candidates.push_back(s.label);
  std::vector<std::string> kept;
  for (const auto& c : candidates) {
    std::string name = clean_speaker_name(c);
    if (unicode::to_lower(name).rfind("speaker", 0) == 0) continue;
    if (name.find(" / ") != std::string::npos || name.empty() || name.find('@') != std::string::npos) continue;
    bool dup = false;
    for (const auto& k : kept) dup = dup || equal_ascii_nocase(k, name);
    if (dup) continue;
    kept.push_back(name);
    out.push_back(name);
  }
  return out;
}

}  // namespace parlavine::transcription
