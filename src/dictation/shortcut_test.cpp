// Shortcut text and key names: parsing, names, labels and the round trip label -> parse.
#include "dictation/shortcut.h"

#include <gtest/gtest.h>

namespace parlavine::dictation {
namespace {

TEST(ParseShortcut, NamesAndTheirCodes) {
  struct Case {
    const char* text;
    std::optional<Combo> combo;
  };
  const Case cases[] = {
      {"Ctrl+Shift+Space", Combo{{162, 163}, {160, 161}, {32}}},
      {" ctrl + SHIFT + space ", Combo{{162, 163}, {160, 161}, {32}}},
      {"CONTROL+shift+SPACE", Combo{{162, 163}, {160, 161}, {32}}},
      {"\u00a0Ctrl\u2003+Space", Combo{{162, 163}, {32}}},  // Unicode white space around names
      {"a", Combo{{65}}},
      {"A", Combo{{65}}},
      {"7", Combo{{55}}},
      {"KeyQ", Combo{{81}}},
      {"keyf", Combo{{70}}},
      {"Digit0", Combo{{48}}},
      {"f", Combo{{70}}},
      {"F1", Combo{{112}}},
      {"F12", Combo{{123}}},
      {"F24", Combo{{135}}},
      {"f007", Combo{{118}}},
      {"vk255", Combo{{255}}},
      {"VK0", Combo{{0}}},
      {"vk4294967295", Combo{{4294967295u}}},
      {"AltGr", Combo{{165}}},
      {"Option", Combo{{164, 165}}},
      {"Win+Cmd+Meta+Super+Command", Combo{{91, 92}, {91, 92}, {91, 92}, {91, 92}, {91, 92}}},
      {"LCtrl+RCtrl+LAlt+RAlt+LShift+RShift+LWin+RWin", Combo{{162}, {163}, {164}, {165}, {160}, {161}, {91}, {92}}},
      {"Enter+Tab+Esc+Escape+Backspace+Insert+Delete+Home+End",
       Combo{{13}, {9}, {27}, {27}, {8}, {45}, {46}, {36}, {35}}},
      {"PageUp+PageDown+Up+Down+Left+Right+CapsLock+ScrollLock+Pause+PrintScreen+Menu+Apps",
       Combo{{33}, {34}, {38}, {40}, {37}, {39}, {20}, {145}, {19}, {44}, {93}, {93}}},
      {"Ctrl+Ctrl", Combo{{162, 163}, {162, 163}}},
      // Failures: empty pieces, white space inside a name, out-of-range keys, missing aliases.
      {"", std::nullopt},
      {"+", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"+Ctrl", std::nullopt},
      {"Ctrl++A", std::nullopt},
      {"Ctrl+Page Up", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F1x", std::nullopt},
      {"Ctrl+vk", std::nullopt},
      {"Ctrl+vkx", std::nullopt},
      {"vk4294967296", std::nullopt},
      {"Ctrl+Return", std::nullopt},
      {"del", std::nullopt},
      {"pgup", std::nullopt},
      {"caps", std::nullopt},
      {"keyab", std::nullopt},
      {"\u00e9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_shortcut(c.text), c.combo) << c.text;
}

TEST(KeyName, NamedCodesDigitsLettersFunctionKeysAndTheRest) {
  struct Case {
    uint32_t vk;
    const char* name;
  };
  const Case cases[] = {
      {8, "Backspace"},  {9, "Tab"},          {13, "Enter"},    {19, "Pause"},       {20, "CapsLock"},
      {27, "Esc"},       {32, "Space"},       {33, "PageUp"},   {34, "PageDown"},    {35, "End"},
      {36, "Home"},      {37, "Left"},        {38, "Up"},       {39, "Right"},       {40, "Down"},
      {44, "PrintScreen"}, {45, "Insert"},    {46, "Delete"},   {91, "LWin"},        {92, "RWin"},
      {93, "Menu"},      {145, "ScrollLock"}, {160, "LShift"},  {161, "RShift"},     {162, "LCtrl"},
      {163, "RCtrl"},    {164, "LAlt"},       {165, "RAlt"},    {48, "0"},           {57, "9"},
      {65, "A"},         {90, "Z"},           {112, "F1"},      {135, "F24"},        {136, "VK136"},
      {16, "VK16"},      {255, "VK255"},      {0, "VK0"},       {47, "VK47"},        {94, "VK94"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_name(c.vk), c.name) << c.vk;
  EXPECT_EQ(key_name(90), "Z");
}

TEST(ModifierRank, CtrlAltShiftWinThenTheRest) {
  EXPECT_EQ(modifier_rank(162), 0);
  EXPECT_EQ(modifier_rank(163), 0);
  EXPECT_EQ(modifier_rank(164), 1);
  EXPECT_EQ(modifier_rank(165), 1);
  EXPECT_EQ(modifier_rank(160), 2);
  EXPECT_EQ(modifier_rank(161), 2);
  EXPECT_EQ(modifier_rank(91), 3);
  EXPECT_EQ(modifier_rank(92), 3);
  for (uint32_t vk : {16u, 17u, 18u, 32u, 65u}) EXPECT_EQ(modifier_rank(vk), 4) << vk;
}

TEST(ShortcutLabel, SortedGenericNamesWithoutNeighbouringDuplicates) {
  struct Case {
    std::vector<uint32_t> keys;
    const char* label;
  };
  const Case cases[] = {
      {{}, ""},
      {{162}, "LCtrl"},
      {{165}, "RAlt"},
      {{91}, "LWin"},
      {{161}, "RShift"},
      {{162, 160, 32}, "Ctrl+Shift+Space"},
      {{32, 160, 162}, "Ctrl+Shift+Space"},
      {{32, 165}, "Alt+Space"},
      {{65, 116}, "A+F5"},
      {{162, 163}, "Ctrl"},  // both Ctrl keys held give one name
      {{92, 160, 164, 163, 65, 66}, "Ctrl+Alt+Shift+Win+A+B"},
      {{66, 65, 162}, "Ctrl+B+A"},  // other keys keep their press order
      {{162, 27}, "Ctrl+Esc"},
      {{91, 255}, "Win+VK255"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortcut_label(c.keys), c.label);
}

TEST(ShortcutLabel, EveryLabelParsesBackToACombinationTheSameKeysSatisfy) {
  const std::vector<std::vector<uint32_t>> key_sets = {
      {162, 164, 46}, {162}, {91, 255}, {27}, {165}, {160, 161, 65}, {163, 116}, {32, 165}, {16}, {92, 93, 20},
  };
  for (const auto& keys : key_sets) {
    std::string label = shortcut_label(keys);
    auto combo = parse_shortcut(label);
    ASSERT_TRUE(combo.has_value()) << label;
    EXPECT_TRUE(combo_matches(*combo, keys)) << label;
  }
  EXPECT_EQ(shortcut_label({162, 164, 46}), "Ctrl+Alt+Delete");
}

TEST(ComboMatches, EverySlotSatisfiedAndNoExtraKey) {
  const Combo ctrl_shift_space{{162, 163}, {160, 161}, {32}};
  EXPECT_TRUE(combo_matches(ctrl_shift_space, {162, 160, 32}));
  EXPECT_TRUE(combo_matches(ctrl_shift_space, {163, 161, 32}));
  EXPECT_TRUE(combo_matches(ctrl_shift_space, {162, 163, 160, 32}));  // both Ctrl keys satisfy one slot
  EXPECT_FALSE(combo_matches(ctrl_shift_space, {162, 160}));
  EXPECT_FALSE(combo_matches(ctrl_shift_space, {162, 160, 32, 65}));  // A belongs to no slot
  const Combo ctrl_ctrl{{162, 163}, {162, 163}};
  EXPECT_TRUE(combo_matches(ctrl_ctrl, {162}));
  EXPECT_TRUE(combo_matches({}, {}));
  EXPECT_FALSE(combo_matches({}, {65}));
  EXPECT_TRUE(combo_contains_key(ctrl_shift_space, 163));
  EXPECT_FALSE(combo_contains_key(ctrl_shift_space, 65));
  EXPECT_TRUE(combo_is_modifier_only({{162, 163}, {91, 92}}));
  EXPECT_TRUE(combo_is_modifier_only({}));
  EXPECT_FALSE(combo_is_modifier_only(ctrl_shift_space));
}

}  // namespace
}  // namespace parlavine::dictation
