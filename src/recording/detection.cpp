#include "recording/detection.h"

#include <algorithm>

#include "base/unicode.h"
#include "platform/proc/proc.h"

namespace parlavine::recording {

bool process_matches_app(std::string_view process_name, std::string_view app_name) {
  std::string name = unicode::to_lower(process_name);
  for (const auto& row : MEETING_APP_PATTERNS) {
    if (row.app_name != app_name) continue;
    for (std::string_view prefix : row.prefixes) {
      if (prefix.empty() || name.compare(0, prefix.size(), prefix) != 0) continue;
      if (name.size() == prefix.size()) return true;
      auto next = static_cast<unsigned char>(name[prefix.size()]);
      bool alnum = (next >= 'a' && next <= 'z') || (next >= '0' && next <= '9') || next >= 0x80;
      if (!alnum) return true;
    }
  }
  return false;
}

std::vector<MeetingApp> find_meeting_apps(const RecordingEnv& env) {
  std::vector<proc::ProcessInfo> all = proc::list_processes(env.proc_root);
  std::vector<MeetingApp> out;
  for (const auto& row : MEETING_APP_PATTERNS) {
    std::vector<const proc::ProcessInfo*> matched;
    for (const auto& p : all)
      if (process_matches_app(p.name(), row.app_name)) matched.push_back(&p);
    if (matched.empty()) continue;
    const proc::ProcessInfo* root = matched.front();
    for (const auto* p : matched) {
      bool parent_matched = p->ppid && std::any_of(matched.begin(), matched.end(),
                                                   [&](const proc::ProcessInfo* q) { return q->pid == *p->ppid; });
      if (!parent_matched) {
        root = p;
        break;
      }
    }
    out.push_back({root->pid, std::string(row.app_name)});
  }
  return out;
}

std::optional<MeetingApp> find_meeting_app(const RecordingEnv& env, std::string_view app_name) {
  for (auto& app : find_meeting_apps(env))
    if (app.app_name == app_name) return app;
  return std::nullopt;
}

Result<bool> app_uses_microphone(const RecordingEnv& env, std::string_view app_name) {
  if (app_name != "Teams" && app_name != "WhatsApp") return false;
  PV_TRY(auto clients, env.audio->microphone_clients());
  for (const auto& c : clients) {
    if (c.corked || !c.pid) continue;
    auto p = proc::read_process(*c.pid, env.proc_root);
    if (p && process_matches_app(p->name(), app_name)) return true;
  }
  return false;
}

std::optional<std::string> window_title_of(const RecordingEnv& env, uint32_t pid) {
  if (!env.windows) return std::nullopt;
  auto list = env.windows->windows();
  if (!list.ok()) return std::nullopt;
  for (const auto& w : *list) {
    if (!w.visible || w.pid != pid || w.title.empty()) continue;
    std::string title = unicode::sanitize_utf8(w.title);
    if (unicode::is_blank(title)) continue;
    return title;
  }
  return std::nullopt;
}

bool is_meeting_window_title(std::string_view title) {
  std::string t = unicode::to_lower(unicode::trim(title));
  for (std::string_view word : {"calendar", "chat", "activity", "teams", "microsoft teams"}) {
    if (t == word) return false;
    std::string with_bar = std::string(word) + " |";
    if (t.compare(0, with_bar.size(), with_bar) == 0) return false;
  }
  return true;
}

std::string trim_title_suffix(std::string_view text) {
  std::string_view t = unicode::trim(text);
  if (!t.empty() && t.back() == ')') {
    auto cut = t.rfind(" (");
    if (cut != std::string_view::npos) return std::string(unicode::trim(t.substr(0, cut)));
  }
  return std::string(t);
}

}  // namespace parlavine::recording
