// The listener's decision for each key event, as tables of key sequences against one HotkeyConfig.
#include "dictation/hotkey.h"

#include <gtest/gtest.h>

#include <set>

namespace parlavine::dictation {
namespace {

using keyboard::KeyAction;
using keyboard::KeyEvent;
constexpr KeyAction P = KeyAction::kPass;
constexpr KeyAction S = KeyAction::kSwallow;
constexpr uint32_t kLCtrl = 162, kRCtrl = 163, kLShift = 160, kLWin = 91, kLAlt = 164, kSpace = 32, kA = 65;

struct Step {
  uint32_t vk;
  bool down;
  KeyAction action;
  std::vector<bool> events = {};  // session events asked for (false press, true release)
  bool dummy = false;             // the dummy key before them
  bool hold = false;              // a hold timer started
  bool injected = false;
  bool lost_up = false;  // the key goes up without the listener seeing it (no decision checked)
};

struct Scenario {
  const char* name;
  std::optional<std::string> shortcut;
  std::vector<Step> steps;
};

void run(const Scenario& sc) {
  HotkeyConfig config;
  if (sc.shortcut) config.combo = parse_shortcut(*sc.shortcut);
  std::set<uint32_t> held;
  auto now = Clock::time_point{} + std::chrono::seconds(1);
  int i = 0;
  for (const Step& st : sc.steps) {
    ++i;
    if (st.lost_up) {
      held.erase(st.vk);
      continue;
    }
    if (st.down) held.insert(st.vk);
    else held.erase(st.vk);
    KeyDecision d = decide_key_event(config, KeyEvent{st.vk, st.down, st.injected},
                                     [&](uint32_t vk) { return held.count(vk) > 0; }, now);
    EXPECT_EQ(d.action, st.action) << sc.name << " step " << i;
    EXPECT_EQ(d.events, st.events) << sc.name << " step " << i;
    EXPECT_EQ(d.send_dummy_key, st.dummy) << sc.name << " step " << i;
    EXPECT_EQ(d.start_hold.has_value(), st.hold) << sc.name << " step " << i;
    EXPECT_FALSE(d.recording_label.has_value()) << sc.name << " step " << i;
  }
}

TEST(KeyDecision, PushToTalkOnTheDefaultShortcut) {
  const Scenario scenarios[] = {
      {"press, repeats, Ctrl up ends it, later Space up passes",
       "Ctrl+Shift+Space",
       {{kLCtrl, true, P},
        {kLShift, true, P},
        {kSpace, true, S, {false}},
        {kSpace, true, S},  // auto-repeat while held
        {kSpace, true, S},
        {kLCtrl, false, P, {true}},
        {kSpace, false, P},
        {kLShift, false, P}}},
      {"Space released first: swallowed, release sent",
       "Ctrl+Shift+Space",
       {{kLCtrl, true, P}, {kLShift, true, P}, {kSpace, true, S, {false}}, {kSpace, false, S, {true}},
        {kLShift, false, P}, {kLCtrl, false, P}}},
      {"right Ctrl works",
       "Ctrl+Shift+Space",
       {{kRCtrl, true, P}, {kLShift, true, P}, {kSpace, true, S, {false}}, {kRCtrl, false, P, {true}}}},
      {"an extra key held: no start",
       "Ctrl+Shift+Space",
       {{kLCtrl, true, P}, {kA, true, P}, {kLShift, true, P}, {kSpace, true, P}}},
      {"a second modifier while started passes, a foreign key passes",
       "Ctrl+Shift+Space",
       {{kLCtrl, true, P}, {kLShift, true, P}, {kSpace, true, S, {false}}, {kRCtrl, true, P}, {kA, true, P},
        {kA, false, P}, {kSpace, false, S, {true}}}},
      {"injected Ctrl+V changes nothing, even mid push-to-talk",
       "Ctrl+Shift+Space",
       {{kLCtrl, true, P}, {kLShift, true, P}, {kSpace, true, S, {false}},
        {kLCtrl, false, P, {}, false, false, true}, {86, true, P, {}, false, false, true},
        {86, false, P, {}, false, false, true}, {kLCtrl, true, P, {}, false, false, true},
        {kSpace, false, S, {true}}}},
      {"a key-up never seen: the next key-down with none of the keys held sends the release",
       "Ctrl+Shift+Space",
       {{kLCtrl, true, P}, {kLShift, true, P}, {kSpace, true, S, {false}}, {kLCtrl, 0, P, {}, false, false, false, true},
        {kLShift, 0, P, {}, false, false, false, true}, {kSpace, 0, P, {}, false, false, false, true},
        {kA, true, P, {true}}}},
      {"dictation off: every key passes, nothing tracked",
       std::nullopt,
       {{kLCtrl, true, P}, {kLShift, true, P}, {kSpace, true, P}, {kSpace, false, P}}},
  };
  for (const Scenario& sc : scenarios) run(sc);
}

TEST(KeyDecision, ShortcutCtrlV) {
  run({"our own paste starts nothing, the user's Ctrl+V does",
       "Ctrl+V",
       {{kLCtrl, true, P, {}, false, false, true}, {86, true, P, {}, false, false, true},
        {86, false, P, {}, false, false, true}, {kLCtrl, false, P, {}, false, false, true},
        {kLCtrl, true, P}, {86, true, S, {false}}, {86, false, S, {true}}, {kLCtrl, false, P}}});
}

TEST(KeyDecision, ModifierOnlyShortcutsHoldThenStart) {
  const Scenario scenarios[] = {
      {"Ctrl+Win: the presses pass and a hold starts once",
       "Ctrl+Win",
       {{kLCtrl, true, P}, {kLWin, true, P, {}, false, true}, {kLWin, true, P}, {kLCtrl, true, P}}},
      {"another key within the hold: no press", "Ctrl+Win", {{kLCtrl, true, P}, {kLWin, true, P, {}, false, true}, {kA, true, P}}},
      {"Alt+Shift: both down start a hold",
       "Alt+Shift",
       {{kLAlt, true, P}, {kLShift, true, P, {}, false, true}}},
  };
  for (const Scenario& sc : scenarios) run(sc);

  // After the hold: releasing the Windows key sends the dummy key before the release, and passes.
  HotkeyConfig c;
  c.combo = parse_shortcut("Ctrl+Win");
  std::set<uint32_t> held;
  auto query = [&](uint32_t vk) { return held.count(vk) > 0; };
  auto feed = [&](uint32_t vk, bool down) {
    if (down) held.insert(vk);
    else held.erase(vk);
    return decide_key_event(c, {vk, down, false}, query, Clock::time_point{});
  };
  feed(kLCtrl, true);
  KeyDecision d = feed(kLWin, true);
  ASSERT_TRUE(d.start_hold);
  EXPECT_TRUE(hold_elapsed(c, *d.start_hold));
  EXPECT_FALSE(hold_elapsed(c, *d.start_hold));  // once only
  EXPECT_TRUE(c.started);
  d = feed(kLWin, false);
  EXPECT_TRUE(d.send_dummy_key);
  EXPECT_EQ(d.events, std::vector<bool>{true});
  EXPECT_EQ(d.action, P);

  // A release during the hold cancels it: the timer then does nothing, and a new hold is a new one.
  HotkeyConfig h;
  h.combo = parse_shortcut("Ctrl+Win");
  held.clear();
  auto feed_h = [&](uint32_t vk, bool down) {
    if (down) held.insert(vk);
    else held.erase(vk);
    return decide_key_event(h, {vk, down, false}, query, Clock::time_point{});
  };
  feed_h(kLCtrl, true);
  PendingHold first = *feed_h(kLWin, true).start_hold;
  feed_h(kLWin, false);
  EXPECT_FALSE(hold_elapsed(h, first));
  PendingHold second = *feed_h(kLWin, true).start_hold;
  EXPECT_FALSE(hold_elapsed(h, first));  // the same instant, but not the same hold
  EXPECT_TRUE(hold_elapsed(h, second));
  d = feed_h(kLCtrl, false);  // Ctrl: no dummy key
  EXPECT_FALSE(d.send_dummy_key);
  EXPECT_EQ(d.events, std::vector<bool>{true});
}

TEST(KeyDecision, RecordingSwallowsEverythingAndAnswersWhenTheLastKeyGoesUp) {
  struct Case {
    std::vector<std::pair<uint32_t, bool>> keys;
    std::vector<std::string> labels;  // shortcut-recording events, in order
    std::string answer;
  };
  const Case cases[] = {
      {{{kLCtrl, true}, {kLShift, true}, {kSpace, true}, {kSpace, false}, {kLShift, false}, {kLCtrl, false}},
       {"LCtrl", "Ctrl+Shift", "Ctrl+Shift+Space"},
       "Ctrl+Shift+Space"},
      {{{kLCtrl, true}, {kA, true}, {kA, false}, {kLCtrl, false}}, {"LCtrl", "Ctrl+A"}, "Ctrl+A"},
      {{{165, true}, {165, false}}, {"RAlt"}, "RAlt"},
      {{{27, true}, {27, false}}, {"Esc"}, "Esc"},
      {{{kLCtrl, true}, {27, true}, {27, false}, {kLCtrl, false}}, {"LCtrl", "Ctrl+Esc"}, "Ctrl+Esc"},
      // A key already down when recording began: its key-up is swallowed and ends nothing; its repeats add it.
      {{{kA, false}, {kA, true}, {kA, true}, {kA, false}}, {"A"}, "A"},
  };
  for (const Case& c : cases) {
    HotkeyConfig config;
    config.combo = parse_shortcut("Ctrl+Shift+Space");
    config.shortcut_recording.emplace();
    std::future<std::string> answer = config.shortcut_recording->sender.get_future();
    std::set<uint32_t> held;
    std::vector<std::string> labels;
    std::optional<std::string> finished;
    for (auto [vk, down] : c.keys) {
      if (down) held.insert(vk);
      else held.erase(vk);
      KeyDecision d = decide_key_event(config, {vk, down, false}, [&](uint32_t k) { return held.count(k) > 0; },
                                       Clock::time_point{});
      EXPECT_EQ(d.action, S) << c.answer;
      EXPECT_TRUE(d.events.empty()) << c.answer;  // the shortcut is not matched meanwhile
      if (d.recording_label) labels.push_back(*d.recording_label);
      if (d.finished) {
        EXPECT_FALSE(finished) << c.answer;
        finished = d.finished_label;
        d.finished->sender.set_value(d.finished_label);
      }
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(finished, c.answer);
    EXPECT_EQ(answer.get(), c.answer);
    EXPECT_FALSE(config.shortcut_recording.has_value());
    EXPECT_TRUE(config.pressed.empty());
  }
}

TEST(ReplaceCombo, KeepsAPushToTalkWhoseShortcutIsUnchangedAndEndsOneThatChanged) {
  std::set<uint32_t> held = {kLCtrl, kLShift, kSpace};
  auto query = [&](uint32_t vk) { return held.count(vk) > 0; };
  HotkeyConfig c;
  c.combo = parse_shortcut("Ctrl+Shift+Space");
  decide_key_event(c, {kLCtrl, true, false}, query, {});
  decide_key_event(c, {kLShift, true, false}, query, {});
  decide_key_event(c, {kSpace, true, false}, query, {});
  ASSERT_TRUE(c.started);

  // A settings save during the dictation registers the same shortcut again: its release still ends it.
  EXPECT_FALSE(replace_combo(c, parse_shortcut("ctrl + shift + space")));
  EXPECT_TRUE(c.started);
  held.erase(kSpace);
  EXPECT_EQ(decide_key_event(c, {kSpace, false, false}, query, {}).events, std::vector<bool>{true});

  // A different shortcut (or dictation off) while one runs: the release is sent at once.
  held.insert(kSpace);
  decide_key_event(c, {kSpace, true, false}, query, {});
  ASSERT_TRUE(c.started);
  EXPECT_TRUE(replace_combo(c, parse_shortcut("F9")));
  EXPECT_FALSE(c.started);
  EXPECT_FALSE(replace_combo(c, std::nullopt));  // nothing running: nothing to end
  EXPECT_EQ(swallowable_keys(parse_shortcut("Ctrl+Shift+Space")), std::vector<uint32_t>{kSpace});
  EXPECT_EQ(swallowable_keys(parse_shortcut("A+Ctrl+A+F5")), (std::vector<uint32_t>{kA, 116}));
  EXPECT_TRUE(swallowable_keys(parse_shortcut("Ctrl+Win")).empty());
  EXPECT_TRUE(swallowable_keys(std::nullopt).empty());
}

}  // namespace
}  // namespace parlavine::dictation
