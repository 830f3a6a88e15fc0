#include "dictation/shortcut.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/unicode.h"
#include "platform/keyboard/keyboard.h"

namespace parlavine::dictation {
namespace {

struct NamedKey {
  std::string_view name;
  KeySlot codes;
};

const std::vector<NamedKey>& name_table() {
  static const std::vector<NamedKey> table = {
      {"ctrl", {162, 163}},   {"control", {162, 163}}, {"lctrl", {162}},      {"rctrl", {163}},
      {"alt", {164, 165}},    {"option", {164, 165}},  {"lalt", {164}},       {"ralt", {165}},
      {"altgr", {165}},       {"shift", {160, 161}},   {"lshift", {160}},     {"rshift", {161}},
      {"win", {91, 92}},      {"cmd", {91, 92}},       {"meta", {91, 92}},    {"super", {91, 92}},
      {"command", {91, 92}},  {"lwin", {91}},          {"rwin", {92}},        {"space", {32}},
      {"enter", {13}},        {"tab", {9}},            {"esc", {27}},         {"escape", {27}},
      {"backspace", {8}},     {"insert", {45}},        {"delete", {46}},      {"home", {36}},
      {"end", {35}},          {"pageup", {33}},        {"pagedown", {34}},    {"up", {38}},
      {"down", {40}},         {"left", {37}},          {"right", {39}},       {"capslock", {20}},
      {"scrolllock", {145}},  {"pause", {19}},         {"printscreen", {44}}, {"menu", {93}},
      {"apps", {93}},
  };
  return table;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rules 3 to 5: a single letter or digit, F1-F24, vkN.
std::optional<KeySlot> parse_code(std::string_view p) {
  if (p.size() == 1) {
    char c = p[0];
    if (c >= 'a' && c <= 'z') return KeySlot{static_cast<uint32_t>(c - 'a' + 'A')};
    if (c >= '0' && c <= '9') return KeySlot{static_cast<uint32_t>(c)};
  }
  if (p.size() > 1 && p[0] == 'f' && all_digits(p.substr(1))) {
    std::string_view digits = p.substr(1);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    if (digits.size() <= 2) {
      int n = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (n >= 1 && n <= 24) return KeySlot{static_cast<uint32_t>(111 + n)};
    }
    return std::nullopt;
  }
  if (p.size() > 2 && p.substr(0, 2) == "vk" && all_digits(p.substr(2))) {
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(p.data() + 2, p.data() + p.size(), n);
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;  // beyond 32 bits
    return KeySlot{n};
  }
  return std::nullopt;
}

std::optional<KeySlot> parse_name(std::string_view piece) {
  std::string p(unicode::trim(piece));
  for (char& c : p)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const NamedKey& k : name_table())
    if (k.name == p) return k.codes;
  std::string_view v = p;
  if ((v.size() == 4 && v.substr(0, 3) == "key") || (v.size() == 6 && v.substr(0, 5) == "digit")) v = v.substr(v.size() - 1);
  return parse_code(v);
}

// Generic names of the label's modifiers; other keys by key_name.
std::string label_name(uint32_t vk) {
  switch (vk) {
    case 162: case 163: return "Ctrl";
    case 164: case 165: return "Alt";
    case 160: case 161: return "Shift";
    case 91: case 92: return "Win";
    default: return key_name(vk);
  }
}

}  // namespace

std::optional<Combo> parse_shortcut(std::string_view text) {
  Combo combo;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    std::string_view piece = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::optional<KeySlot> slot = parse_name(piece);
    if (!slot) return std::nullopt;
    combo.push_back(std::move(*slot));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return combo;
}

std::string key_name(uint32_t vk) {
  static const std::pair<uint32_t, const char*> names[] = {
      {8, "Backspace"},   {9, "Tab"},       {13, "Enter"},     {19, "Pause"},    {20, "CapsLock"},
      {27, "Esc"},        {32, "Space"},    {33, "PageUp"},    {34, "PageDown"}, {35, "End"},
      {36, "Home"},       {37, "Left"},     {38, "Up"},        {39, "Right"},    {40, "Down"},
      {44, "PrintScreen"}, {45, "Insert"},  {46, "Delete"},    {91, "LWin"},     {92, "RWin"},
      {93, "Menu"},       {145, "ScrollLock"}, {160, "LShift"}, {161, "RShift"}, {162, "LCtrl"},
      {163, "RCtrl"},     {164, "LAlt"},    {165, "RAlt"},
  };
  for (const auto& [code, name] : names)
    if (code == vk) return name;
  if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90)) return std::string(1, static_cast<char>(vk));
  if (vk >= 112 && vk <= 135) return "F" + std::to_string(vk - 111);
  return "VK" + std::to_string(vk);
}

int modifier_rank(uint32_t vk) {
  switch (vk) {
    case 162: case 163: return 0;
    case 164: case 165: return 1;
    case 160: case 161: return 2;
    case 91: case 92: return 3;
    default: return 4;
  }
}

std::string shortcut_label(const std::vector<uint32_t>& keys) {
  if (keys.empty()) return "";
  if (keys.size() == 1) return key_name(keys[0]);
  std::vector<uint32_t> sorted = keys;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](uint32_t a, uint32_t b) { return modifier_rank(a) < modifier_rank(b); });
  std::string label, previous;
  for (uint32_t vk : sorted) {
    std::string name = label_name(vk);
    if (name == previous) continue;
    if (!label.empty()) label += '+';
    label += name;
    previous = std::move(name);
  }
  return label;
}

bool combo_is_modifier_only(const Combo& combo) {
  return std::all_of(combo.begin(), combo.end(),
                     [](const KeySlot& s) { return std::all_of(s.begin(), s.end(), keyboard::is_modifier_vk); });
}

bool combo_contains_key(const Combo& combo, uint32_t vk) {
  return std::any_of(combo.begin(), combo.end(),
                     [vk](const KeySlot& s) { return std::find(s.begin(), s.end(), vk) != s.end(); });
}

bool combo_matches(const Combo& combo, const std::vector<uint32_t>& pressed) {
  for (const KeySlot& slot : combo)
    if (std::none_of(slot.begin(), slot.end(),
                     [&](uint32_t vk) { return std::find(pressed.begin(), pressed.end(), vk) != pressed.end(); }))
      return false;
  return std::all_of(pressed.begin(), pressed.end(), [&](uint32_t vk) { return combo_contains_key(combo, vk); });
}

}  // namespace parlavine::dictation
