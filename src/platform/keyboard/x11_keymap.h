// The keyboard map of one X connection in Windows virtual-key codes (internal to the X11 back end).
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/keyboard/keyboard.h"

namespace parlavine::keyboard {

class KeyMap {
 public:
  // Reads the server's current map (a round trip); keycodes without a code map to 0.
  void load(Display* d);
  uint32_t vk(uint8_t keycode) const;
  // Every keycode of the code; the generic Shift, Ctrl and Alt codes give both sides.
  std::vector<uint8_t> keycodes(uint32_t vk) const;
  // The keycode to send for the code (the left key for a generic modifier).
  std::optional<uint8_t> keycode_to_send(uint32_t vk) const;
  bool operator==(const KeyMap&) const = default;

 private:
  std::array<uint32_t, 256> vk_of_{};
  uint8_t dummy_keycode_ = 0;
};

}  // namespace parlavine::keyboard
