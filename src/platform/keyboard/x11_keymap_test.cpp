// The keysym table: X keysyms to the Windows virtual-key codes shortcuts are stored in.
#include <gtest/gtest.h>

#include "platform/keyboard/keyboard.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace parlavine::keyboard {
namespace {

TEST(VkForKeysym, Table) {
  struct Case {
    unsigned long keysym;
    uint32_t vk;
  };
  for (Case c : {
           Case{XK_Control_L, 162}, {XK_Control_R, 163}, {XK_Shift_L, 160}, {XK_Shift_R, 161},
           {XK_Alt_L, 164}, {XK_Meta_L, 164}, {XK_Alt_R, 165}, {XK_ISO_Level3_Shift, 165},
           {XK_Super_L, 91}, {XK_Super_R, 92}, {XK_Menu, 93},
           {XK_a, 65}, {XK_A, 65}, {XK_v, 86}, {XK_z, 90}, {XK_Z, 90}, {XK_0, 48}, {XK_9, 57},
           {XK_F1, 112}, {XK_F12, 123}, {XK_F24, 135},
           {XK_space, 32}, {XK_Return, 13}, {XK_KP_Enter, 13}, {XK_Escape, 27}, {XK_Tab, 9},
           {XK_ISO_Left_Tab, 9}, {XK_BackSpace, 8},
           {XK_Left, 37}, {XK_Up, 38}, {XK_Right, 39}, {XK_Down, 40}, {XK_Home, 36}, {XK_End, 35},
           {XK_Prior, 33}, {XK_Next, 34}, {XK_Insert, 45}, {XK_Delete, 46},
           {XK_KP_0, 96}, {XK_KP_9, 105}, {XK_KP_Multiply, 106}, {XK_KP_Add, 107}, {XK_KP_Subtract, 109},
           {XK_KP_Decimal, 110}, {XK_KP_Divide, 111}, {XK_KP_Home, 36}, {XK_KP_Delete, 46},
           {XK_plus, 187}, {XK_equal, 187}, {XK_comma, 188}, {XK_minus, 189}, {XK_period, 190},
           {XK_slash, 191}, {XK_semicolon, 186}, {XK_grave, 192}, {XK_bracketleft, 219},
           {XK_backslash, 220}, {XK_bracketright, 221}, {XK_apostrophe, 222},
           {XK_Caps_Lock, 20}, {XK_Num_Lock, 144}, {XK_Scroll_Lock, 145}, {XK_Pause, 19}, {XK_Print, 44},
           {XF86XK_AudioMute, 173}, {XF86XK_AudioPlay, 179},
           // no Windows code: never matches a shortcut
           {XK_eacute, 0}, {XK_Hyper_L, 0}, {XK_F25, 0}, {0, 0},
       })
    EXPECT_EQ(vk_for_keysym(c.keysym), c.vk) << "keysym 0x" << std::hex << c.keysym;
}

}  // namespace
}  // namespace parlavine::keyboard
