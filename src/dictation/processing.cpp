#include "dictation/processing.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/unicode.h"
#include "dictation/env.h"
#include "dictation/pill.h"
#include "dictation/stt.h"
#include "dictation/vocabulary.h"

namespace parlavine::dictation {
namespace {

// Windows virtual-key codes, the keyboard layer's code space.
constexpr uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkLWin = 0x5B, kVkRWin = 0x5C;
constexpr uint32_t kVkV = 0x56, kVkInsert = 0x2D;
constexpr auto kModifierWait = std::chrono::milliseconds(1500);
constexpr auto kModifierPoll = std::chrono::milliseconds(20);
constexpr auto kPasteSettle = std::chrono::milliseconds(400);
constexpr const char* kClipboardError = "Couldn't use the clipboard: ";
constexpr const char* kPasteError = "Couldn't paste: ";

// Terminal emulators, known by the focused window's WM_CLASS: its instance or its class name, compared in
// lower case. They don't paste on Ctrl+V but on Shift+Insert, some from PRIMARY (xterm, urxvt, st, kitty,
// Alacritty, WezTerm, ...), others from CLIPBOARD, so the text goes on both. To add one, read its window's
// WM_CLASS (`xprop WM_CLASS`, then click the window) and add a name of it here, in lower case; the
// terminal test's table lists the same names.
constexpr std::string_view kTerminalClasses[] = {
    "xterm", "uxterm",                               // XTerm
    "gnome-terminal", "gnome-terminal-server",       // GNOME Terminal
    "konsole",                                       // Konsole
    "xfce4-terminal",                                // Xfce Terminal
    "alacritty",                                     // Alacritty
    "kitty",                                         // kitty
    "tilix",                                         // Tilix
    "terminator",                                    // Terminator
    "urxvt", "rxvt",                                 // rxvt-unicode
    "st", "st-256color",                             // st
    "mate-terminal",                                 // MATE Terminal
    "lxterminal",                                    // LXTerminal
    "qterminal",                                     // QTerminal
    "terminology",                                   // Terminology
    "wezterm", "org.wezfurlong.wezterm",             // WezTerm
    "guake",                                         // Guake
    "tilda",                                         // Tilda
    "sakura",                                        // Sakura
    "yakuake",                                       // Yakuake
    "cool-retro-term",                               // cool-retro-term
    "ghostty", "com.mitchellh.ghostty",              // Ghostty
    "kgx", "org.gnome.console",                      // GNOME Console
    "ptyxis", "org.gnome.ptyxis",                    // Ptyxis
    "com.raggesilver.blackbox",                      // Black Box
    "deepin-terminal",                               // Deepin Terminal
};

std::mutex g_transcriber_mu;
Transcriber g_transcriber;  // under g_transcriber_mu; empty: transcribe_dictation

Result<std::string> transcribe(shell::Shell& shell, std::span<const float> samples) {
  Transcriber t;
  {
    std::lock_guard<std::mutex> l(g_transcriber_mu);
    t = g_transcriber;
  }
  return t ? t(shell, samples) : transcribe_dictation(shell, samples);
}

bool focus_is_terminal(const DictationEnv& env) {
  if (!env.windows) return false;
  auto focused = env.windows->focused_window();
  return focused && is_terminal_window(*focused);
}

// Gives selections `from` to `to` - 1 what `before` held; one whose contents couldn't be read is left as
// it is, and with `keep_when_empty` so is one that held nothing.
void give_back(const std::vector<clipboard::Clipboard*>& selections,
               const std::vector<Result<clipboard::Snapshot>>& before, size_t from, size_t to,
               bool keep_when_empty) {
  for (size_t i = from; i < to; ++i) {
    if (!before[i].ok() || (keep_when_empty && before[i].value().empty())) continue;
    auto restored = selections[i]->restore(before[i].value());
    if (!restored.ok()) log_line("dictation: couldn't give the clipboard back: " + restored.error().text);
  }
}


// `key` pressed and released while `modifier` is held: Ctrl+V, Shift+Insert.
std::vector<keyboard::KeyStroke> chord(uint32_t modifier, uint32_t key) {
  return {{modifier, true}, {key, true}, {key, false}, {modifier, false}};
}

bool modifier_down(keyboard::KeyboardHook& kb) {
  for (uint32_t vk : {kVkControl, kVkShift, kVkMenu, kVkLWin, kVkRWin})
    if (kb.is_key_down(vk)) return true;
  return false;
}

struct Outcome {
  enum Kind { kText, kNothing, kError } kind;
  std::string text;  // the pasted text or the error text
};

Outcome run(shell::Shell& shell, const std::shared_ptr<SampleBuffer>& samples,
            const std::shared_ptr<CaptureHandle>& capture) {
  if (capture) {
    auto captured = capture->join();
    if (!captured.ok()) return {Outcome::kError, captured.error().text};
  }
  std::vector<float> audio;
  {
    std::lock_guard<std::mutex> l(samples->mu);
    audio = std::exchange(samples->samples, {});
  }
  if (audio.size() < kMinSamples) return {Outcome::kNothing, {}};
  set_pill_state(shell, "writing", "Writing…");
  auto text = transcribe(shell, audio);
  if (!text.ok()) return {Outcome::kError, text.error().text};
  if (unicode::is_blank(text.value())) return {Outcome::kNothing, {}};
  auto pasted = paste_text(text.value());
  if (!pasted.ok()) return {Outcome::kError, pasted.error().text};
  start_learning(shell, text.value());
  return {Outcome::kText, std::move(text).value()};
}

}  // namespace

void set_transcriber_for_tests(Transcriber transcriber) {
  std::lock_guard<std::mutex> l(g_transcriber_mu);
  g_transcriber = std::move(transcriber);
}

bool is_terminal_window(const desktop::WindowInfo& w) {
  const std::string instance = unicode::to_lower(w.wm_instance), klass = unicode::to_lower(w.wm_class);
  for (std::string_view name : kTerminalClasses)
    if (instance == name || klass == name) return true;
  return false;
}

Result<void> paste_text(const std::string& text) {
  const DictationEnv& env = dictation_env();
  if (!env.clipboard) return make_error(std::string(kClipboardError) + "no clipboard");
  if (!env.keyboard) return make_error(std::string(kPasteError) + "no keyboard");
  // A terminal pastes on Shift+Insert from one selection or the other: the text goes on both.
  const bool terminal = focus_is_terminal(env);
  std::vector<clipboard::Clipboard*> selections{env.clipboard};
  if (terminal) {
    if (!env.primary) return make_error(std::string(kClipboardError) + "no primary selection");
    selections.push_back(env.primary);
  }
  std::vector<Result<clipboard::Snapshot>> before;
  for (clipboard::Clipboard* selection : selections)
    before.push_back(selection->save());  // anything unreadable simply isn't given back
  for (size_t i = 0; i < selections.size(); ++i) {
    auto set = selections[i]->set_text(text);
    if (!set.ok()) {
      // Nothing is pasted: the selections already set get their earlier contents back, an empty one too.
      give_back(selections, before, 0, i, false);
      return make_error(kClipboardError + set.error().text);
    }
  }

  auto deadline = env.now() + kModifierWait;
  while (modifier_down(*env.keyboard) && env.now() < deadline) env.sleep(kModifierPoll);

  auto sent = env.keyboard->send_keys(terminal ? chord(kVkShift, kVkInsert) : chord(kVkControl, kVkV));
  if (!sent.ok()) {
    // The text stays on the CLIPBOARD for the user to paste; PRIMARY gets the user's selection back.
    give_back(selections, before, 1, selections.size(), false);
    return make_error(kPasteError + sent.error().text + ". The text is on the clipboard.");
  }
  env.sleep(kPasteSettle);
  give_back(selections, before, 0, selections.size(), true);  // an empty clipboard keeps the dictated text
  return {};
}

void process_dictation(shell::Shell& shell, std::shared_ptr<SampleBuffer> samples,
                       std::shared_ptr<CaptureHandle> capture) {
  Outcome outcome{Outcome::kError, "The dictation failed unexpectedly"};
  try {
    outcome = run(shell, samples, capture);
  } catch (const std::exception& e) {
    log_line(std::string("dictation: processing failed: ") + e.what());
  }
  switch (outcome.kind) {
    case Outcome::kText:
      // The dictated words never reach a log line: only their length.
      log_line("dictation: done: pasted " + std::to_string(unicode::count_code_points(outcome.text)) +
               " characters");
      set_pill_state(shell, "hidden", "");
      break;
    case Outcome::kNothing:
      log_line("dictation: done: nothing caught");
      set_pill_state(shell, "error", kNothingCaught);
      hide_pill_later(shell, 3);
      break;
    case Outcome::kError:
      log_line("dictation: done: error: " + outcome.text);
      set_pill_state(shell, "error", outcome.text);
      hide_pill_later(shell, 6);
      break;
  }
  dictation_writing().store(false);
}

}  // namespace parlavine::dictation
