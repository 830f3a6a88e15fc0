// X keysyms to Windows virtual-key codes, and the keyboard map of one X connection in those codes.
#include "platform/keyboard/x11_keymap.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace parlavine::keyboard {

uint32_t vk_for_keysym(unsigned long ks) {
  if (ks >= XK_a && ks <= XK_z) return static_cast<uint32_t>('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return static_cast<uint32_t>('A' + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9) return static_cast<uint32_t>('0' + (ks - XK_0));
  if (ks >= XK_F1 && ks <= XK_F24) return static_cast<uint32_t>(112 + (ks - XK_F1));
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return static_cast<uint32_t>(96 + (ks - XK_KP_0));
  switch (ks) {
    case XK_BackSpace: return 8;
    case XK_Tab: case XK_ISO_Left_Tab: return 9;
    case XK_Clear: case XK_KP_Begin: return 12;
    case XK_Return: case XK_KP_Enter: return 13;
    case XK_Pause: return 19;
    case XK_Caps_Lock: return 20;
    case XK_Escape: return 27;
    case XK_space: case XK_KP_Space: return 32;
    case XK_Prior: case XK_KP_Prior: return 33;
    case XK_Next: case XK_KP_Next: return 34;
    case XK_End: case XK_KP_End: return 35;
    case XK_Home: case XK_KP_Home: return 36;
    case XK_Left: case XK_KP_Left: return 37;
    case XK_Up: case XK_KP_Up: return 38;
    case XK_Right: case XK_KP_Right: return 39;
    case XK_Down: case XK_KP_Down: return 40;
    case XK_Select: return 41;
    case XK_Execute: return 43;
    case XK_Print: return 44;
    case XK_Insert: case XK_KP_Insert: return 45;
    case XK_Delete: case XK_KP_Delete: return 46;
    case XK_Help: return 47;
    case XK_Super_L: return 91;
    case XK_Super_R: return 92;
    case XK_Menu: return 93;
    case XK_KP_Multiply: return 106;
    case XK_KP_Add: return 107;
    case XK_KP_Separator: return 108;
    case XK_KP_Subtract: return 109;
    case XK_KP_Decimal: return 110;
    case XK_KP_Divide: return 111;
    case XK_Num_Lock: return 144;
    case XK_Scroll_Lock: return 145;
    case XK_Shift_L: return 160;
    case XK_Shift_R: return 161;
    case XK_Control_L: return 162;
    case XK_Control_R: return 163;
    case XK_Alt_L: case XK_Meta_L: return 164;
    case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return 165;
    case XF86XK_Back: return 166;
    case XF86XK_Forward: return 167;
    case XF86XK_Refresh: return 168;
    case XF86XK_Stop: return 169;
    case XF86XK_Search: return 170;
    case XF86XK_Favorites: return 171;
    case XF86XK_HomePage: return 172;
    case XF86XK_AudioMute: return 173;
    case XF86XK_AudioLowerVolume: return 174;
    case XF86XK_AudioRaiseVolume: return 175;
    case XF86XK_AudioNext: return 176;
    case XF86XK_AudioPrev: return 177;
    case XF86XK_AudioStop: return 178;
    case XF86XK_AudioPlay: case XF86XK_AudioPause: return 179;
    case XF86XK_Mail: return 180;
    case XF86XK_AudioMedia: return 181;
    case XF86XK_Launch0: return 182;
    case XF86XK_Launch1: return 183;
    case XK_semicolon: case XK_colon: return 186;
    case XK_equal: case XK_plus: return 187;
    case XK_comma: case XK_less: return 188;
    case XK_minus: case XK_underscore: return 189;
    case XK_period: case XK_greater: return 190;
    case XK_slash: case XK_question: return 191;
    case XK_grave: case XK_asciitilde: return 192;
    case XK_bracketleft: case XK_braceleft: return 219;
    case XK_backslash: case XK_bar: return 220;
    case XK_bracketright: case XK_braceright: return 221;
    case XK_apostrophe: case XK_quotedbl: return 222;
    default: return 0;
  }
}

void KeyMap::load(Display* d) {
  *this = KeyMap{};
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
  if (!syms) return;
  for (int kc = min_kc; kc <= max_kc; ++kc) {
    const KeySym* row = syms + (kc - min_kc) * per;
    KeySym level0 = per > 0 ? row[0] : NoSymbol;
    KeySym level1 = per > 1 ? row[1] : NoSymbol;
    uint32_t vk = 0;
    // Keypad keys keep their number codes whatever the NumLock state; a key whose first level has no code
    // (the digit row of an AZERTY layout) takes its second level's.
    if (level1 >= XK_KP_0 && level1 <= XK_KP_9) vk = vk_for_keysym(level1);
    else if (level1 == XK_KP_Decimal) vk = 110;
    if (!vk) vk = vk_for_keysym(level0);
    if (!vk) vk = vk_for_keysym(level1);
    bool blank = true;
    for (int i = 0; i < per; ++i) blank = blank && row[i] == NoSymbol;
    if (!vk && blank && !dummy_keycode_) {
      dummy_keycode_ = static_cast<uint8_t>(kc);
      vk = kDummyVk;
    }
    vk_of_[static_cast<size_t>(kc)] = vk;
  }
  XFree(syms);
}

uint32_t KeyMap::vk(uint8_t keycode) const { return vk_of_[keycode]; }

std::vector<uint8_t> KeyMap::keycodes(uint32_t vk) const {
  std::vector<uint8_t> out;
  auto add = [&](uint32_t v) {
    for (size_t kc = 0; kc < vk_of_.size(); ++kc)
      if (vk_of_[kc] == v) out.push_back(static_cast<uint8_t>(kc));
  };
  switch (vk) {  // the generic codes stand for either side
    case 16: add(160); add(161); break;
    case 17: add(162); add(163); break;
    case 18: add(164); add(165); break;
    default: add(vk);
  }
  return out;
}

std::optional<uint8_t> KeyMap::keycode_to_send(uint32_t vk) const {
  switch (vk) {
    case 16: vk = 160; break;
    case 17: vk = 162; break;
    case 18: vk = 164; break;
    default: break;
  }
  for (size_t kc = 0; kc < vk_of_.size(); ++kc)
    if (vk_of_[kc] == vk) return static_cast<uint8_t>(kc);
  return std::nullopt;
}

}  // namespace parlavine::keyboard
