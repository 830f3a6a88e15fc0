// Shortcut text and key names: the stored dictation shortcut ("Ctrl+Shift+Space") parsed into the keys the
// listener watches for, and a set of pressed keys turned back into text of the same form. Every label
// parses back to a combination that the same keys satisfy.
//
// Codes are Windows virtual-key codes (the code space of platform/keyboard). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavine::dictation {

// One "+"-separated name: one or two alternative codes (a generic modifier gives its left and right key).
using KeySlot = std::vector<uint32_t>;
// A parsed shortcut: one slot per name, in the order written; duplicates kept.
using Combo = std::vector<KeySlot>;

// The combination, or none when any name is unknown or empty («Ctrl++A», «Ctrl+Page Up», «»).
std::optional<Combo> parse_shortcut(std::string_view text);
// The label of recorded keys (first-press order, each once): "" for none, the key's own name for one
// ("RAlt"), else sorted Ctrl, Alt, Shift, Win, others with generic modifier names ("Ctrl+Shift+Space").
std::string shortcut_label(const std::vector<uint32_t>& keys);
// The name of one key: "Space", "LCtrl", "A", "F5", or "VK<code>" for a key without a name.
std::string key_name(uint32_t vk);
// The sort key of labels: Ctrl 0, Alt 1, Shift 2, Windows key 3, anything else 4.
int modifier_rank(uint32_t vk);

// Every alternative of every slot is a modifier (an empty combination counts as modifier-only).
bool combo_is_modifier_only(const Combo& combo);
// `vk` is an alternative of some slot.
bool combo_contains_key(const Combo& combo, uint32_t vk);
// Every slot has an alternative in `pressed`, and every pressed code belongs to some slot.
bool combo_matches(const Combo& combo, const std::vector<uint32_t>& pressed);

}  // namespace parlavine::dictation
