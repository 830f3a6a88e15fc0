// The desktop's keyboard as dictation sees it: every key press and release of the session, the power to
// hide chosen keys from the focused application, the keys held now, and keys sent as if typed.
//
// Key codes are Windows virtual-key codes (VK_*), the code space shortcuts are stored and shown in; the X11
// back end maps keysyms to them (vk_for_keysym). A code with no key on this keyboard simply never occurs.
//
// Threads: the handler runs on the back end's own listener thread, one event at a time, and must return
// quickly (it decides under a lock and starts threads for slow work). Every other member may be called from
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace parlavine::keyboard {

struct KeyEvent {
  uint32_t vk = 0;
  bool down = false;
  // Sent by this process through send_keys (the paste, the dummy key). Keys other programs synthesise
  // (xdotool, on-screen keyboards) are the user's keys and are not marked.
  bool injected = false;
};

enum class KeyAction { kPass, kSwallow };

// Shift, Ctrl, Alt (generic and sided) and the Windows keys.
constexpr bool is_modifier_vk(uint32_t vk) {
  return vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165);
}

// VK 0xE8 is unassigned on Windows and serves as a key that does nothing (it breaks a lone Win or Alt
// press); the X11 back end sends it as a keycode that carries no symbol.
inline constexpr uint32_t kDummyVk = 0xE8;

// Decides each event. kSwallow hides the event from the focused application where the back end can: for the
// keys of set_swallowable_keys and, while capture_all is on, for every key; elsewhere it is advisory.
using KeyHandler = std::function<KeyAction(const KeyEvent&)>;

struct KeyStroke {
  uint32_t vk = 0;
  bool down = false;
};

class KeyboardHook {
 public:
  KeyboardHook() = default;
  KeyboardHook(const KeyboardHook&) = delete;
  KeyboardHook& operator=(const KeyboardHook&) = delete;
  virtual ~KeyboardHook() = default;

  // Starts the listener thread "dictation-keyboard" and returns without waiting for it; the handler then sees
  // every key event (key repeats included as further downs). Fails with a clear text when the desktop offers
  // no global keyboard ("Global shortcuts need an X11 session; this desktop runs Wayland." or the X error).
  // Call once.
  virtual Result<void> start(KeyHandler handler) = 0;
  // The keys whose presses the handler may swallow (a shortcut's completing keys), replacing the earlier set;
  // empty = none. Modifier releases always reach the application as well as the handler, so a swallowed
  // press never leaves a modifier stuck in the focused application.
  virtual void set_swallowable_keys(std::vector<uint32_t> vks) = 0;
  // While on, the keyboard is grabbed: the handler sees every key and swallowing hides it (shortcut capture).
  virtual Result<void> set_capture_all(bool on) = 0;
  // Whether the key is held now, from the server's key map.
  virtual bool is_key_down(uint32_t vk) = 0;
  // Sends the strokes in order as if typed, flushed before returning; they reach the handler marked
  // injected. Fails when a stroke has no key on this keyboard, synthesis is unavailable or the server
  // refused it.
  virtual Result<void> send_keys(const std::vector<KeyStroke>& strokes) = 0;
};

// The X11 back end on $DISPLAY (XInput2 raw events, passive synchronous grabs, XTest).
std::unique_ptr<KeyboardHook> make_x11_keyboard_hook();

// The Windows virtual-key code of an X keysym, 0 when there is none.
uint32_t vk_for_keysym(unsigned long keysym);

}  // namespace parlavine::keyboard
