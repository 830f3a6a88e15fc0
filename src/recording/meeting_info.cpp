#include "recording/meeting_info.h"

#include <algorithm>

#include "base/unicode.h"

namespace parlavine::recording {
namespace {

constexpr std::array<std::string_view, 11> kCandidateKeywords = {
    "candidate", "interview", "job posting", "applicant", "hiring", "candidat",
    "entretien", "candidature", "recrutement", "embauche", "offre d'emploi"};

std::string ascii_lower(std::string_view s) { return unicode::to_lower(s); }

std::string after_at(const std::string& address) {
  auto at = address.find('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

// The user's own addresses, lower-cased, and the domains of those outside PERSONAL_MAIL_DOMAINS.
struct OwnAddresses {
  std::vector<std::string> addresses;
  std::vector<std::string> domains;

  bool is_own(const std::string& lower) const {
    return std::find(addresses.begin(), addresses.end(), lower) != addresses.end();
  }
  bool is_colleague(const std::string& lower) const {
    return lower.find('@') != std::string::npos &&
           std::find(domains.begin(), domains.end(), after_at(lower)) != domains.end();
  }
};

OwnAddresses own_addresses_of(const std::optional<std::string>& self_email, const std::vector<std::string>& others) {
  OwnAddresses own;
  auto add = [&own](const std::string& address) {
    std::string lower = ascii_lower(address);
    if (lower.find('@') != std::string::npos) {
      std::string domain = after_at(lower);
      if (std::find(PERSONAL_MAIL_DOMAINS.begin(), PERSONAL_MAIL_DOMAINS.end(), domain) ==
          PERSONAL_MAIL_DOMAINS.end())
        own.domains.push_back(std::move(domain));
    }
    own.addresses.push_back(std::move(lower));
  };
  if (self_email) add(*self_email);
  for (const std::string& a : others)
    if (!a.empty()) add(a);
  return own;
}

std::optional<std::string> candidate_email(const OwnAddresses& own, const calendar::CalendarMeeting& meeting) {
  // Without the user's own address any attendee may be the user or a colleague: no guess.
  if (own.addresses.empty()) return std::nullopt;
  for (const auto& a : meeting.attendees) {
    if (!a.address) continue;
    std::string address = ascii_lower(*a.address);
    if (own.is_own(address) || own.is_colleague(address)) continue;
    return address;
  }
  return std::nullopt;
}

bool job_reference(std::string_view subject) {
  std::u32string cps = unicode::decode_utf8(subject);
  for (size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] != 'J' && cps[i] != 'j') continue;
    if (i > 0 && unicode::is_alphanumeric(cps[i - 1])) continue;
    size_t d = i + 1;
    while (d < cps.size() && cps[d] >= '0' && cps[d] <= '9') ++d;
    size_t digits = d - i - 1;
    if (digits < 3 || digits > 6) continue;
    if (d < cps.size() && unicode::is_alphanumeric(cps[d])) continue;
    return true;
  }
  return false;
}

std::optional<std::string> name_pair(const std::optional<std::string>& subject) {
  if (!subject) return std::nullopt;
  std::string_view s = *subject;
  auto dash = s.find(" - ");
  std::string_view head = unicode::trim(dash == std::string_view::npos ? s : s.substr(0, dash));
  auto comma = head.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view last = unicode::trim(head.substr(0, comma));
  std::string_view first = unicode::trim(head.substr(comma + 1));
  if (!looks_like_person_name(last) || !looks_like_person_name(first)) return std::nullopt;
  return std::string(first) + " " + std::string(last);
}

std::optional<std::string> other_party(const OwnAddresses& own, const calendar::CalendarMeeting& meeting) {
  struct Other {
    std::optional<std::string> usable;
    std::string address;
  };
  std::vector<Other> others;
  for (const auto& a : meeting.attendees) {
    if (!a.address) continue;
    if (own.is_own(ascii_lower(*a.address))) continue;
    Other o;
    o.address = *a.address;
    if (a.name) {
      std::string n = trim_title_suffix(*a.name);
      if (!n.empty() && n.find('@') == std::string::npos) o.usable = n;
    }
    others.push_back(std::move(o));
  }
  if (others.empty()) return std::nullopt;
  size_t unnamed = std::count_if(others.begin(), others.end(), [](const Other& o) { return !o.usable; });
  auto pair = name_pair(meeting.subject);
  std::vector<std::string> labels;
  for (const auto& o : others) {
    if (o.usable) labels.push_back(*o.usable);
    else if (pair && unnamed == 1) labels.push_back(*pair);
    else labels.push_back(o.address);
  }
  std::string line;
  size_t shown = std::min<size_t>(labels.size(), 3);
  for (size_t i = 0; i < shown; ++i) line += (i ? ", " : "") + labels[i];
  if (labels.size() > 3) line += ", +" + std::to_string(labels.size() - 3) + " more";
  return line;
}

}  // namespace

bool looks_like_interview(std::string_view subject) {
  std::string lower = unicode::to_lower(subject);
  for (auto k : kCandidateKeywords)
    if (lower.find(k) != std::string::npos) return true;
  return job_reference(subject);
}

bool looks_like_person_name(std::string_view text) {
  if (text.empty()) return false;
  if (unicode::split_whitespace(text).size() > 3) return false;
  for (char32_t c : unicode::decode_utf8(text)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '-' || c == '\'' ||
              (c >= 0xAA && unicode::is_alphabetic(c));
    if (!ok) return false;
  }
  return true;
}

void apply_meeting_details(RecordingInfo& info, const std::string& app_name,
                           const std::optional<std::string>& window_title,
                           const std::optional<calendar::CalendarMeeting>& meeting,
                           const std::vector<std::string>& own_addresses) {
  info.call_kind = app_name == "Teams" ? "MS Teams" : app_name;
  info.captured_app = app_name;
  info.meeting_window_title = window_title;
  info.meeting_subject.reset();
  info.meeting_attendees.clear();
  info.candidate_email.reset();
  info.looks_like_candidate_meeting = false;
  info.other_party.reset();
  if (!meeting) return;
  info.meeting_subject = meeting->subject;
  for (const auto& a : meeting->attendees)
    if (a.name) info.meeting_attendees.push_back(*a.name);
  const OwnAddresses own = own_addresses_of(info.self_email, own_addresses);
  info.candidate_email = candidate_email(own, *meeting);
  info.looks_like_candidate_meeting = meeting->subject && looks_like_interview(*meeting->subject);
  info.other_party = other_party(own, *meeting);
}

}  // namespace parlavine::recording
