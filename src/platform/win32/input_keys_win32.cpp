#include "platform/win32/input_keys_win32.h"

#include <array>

#include "platform/input_injector.h"

namespace veltra::platform::win32 {
namespace {

// The navigation block, the right-hand Alt and the Windows key send E0-prefixed
// scan codes; the generic Shift and Control are the left-hand keys.
constexpr std::array<KeyStroke, 19> kNamedKeys = {{
    {vk::kBack, 0x0E, false},   {vk::kTab, 0x0F, false},     {vk::kReturn, 0x1C, false},
    {vk::kShift, 0x2A, false},  {vk::kControl, 0x1D, false}, {vk::kMenu, 0x38, false},
    {vk::kEscape, 0x01, false}, {vk::kSpace, 0x39, false},   {vk::kPrior, 0x49, true},
    {vk::kNext, 0x51, true},    {vk::kEnd, 0x4F, true},      {vk::kHome, 0x47, true},
    {vk::kLeft, 0x4B, true},    {vk::kUp, 0x48, true},       {vk::kRight, 0x4D, true},
    {vk::kDown, 0x50, true},    {vk::kDelete, 0x53, true},   {vk::kLWin, 0x5B, true},
    {vk::kRMenu, 0x38, true},
}};

}  // namespace

std::optional<KeyStroke> named_key_stroke(uint16_t code) {
  for (const KeyStroke& k : kNamedKeys)
    if (k.vk == code) return k;
  return std::nullopt;
}

bool is_modifier_key(uint16_t code) {
  switch (code) {
    case vk::kShift:
    case vk::kControl:
    case vk::kMenu:
    case vk::kRMenu:
    case vk::kLWin:
    case 0x5C:  // VK_RWIN
    case 0xA0:  // VK_LSHIFT
    case 0xA1:  // VK_RSHIFT
    case 0xA2:  // VK_LCONTROL
    case 0xA3:  // VK_RCONTROL
    case 0xA4:  // VK_LMENU
      return true;
    default:
      return false;
  }
}

bool opens_menu_alone(uint16_t code) {
  switch (code) {
    case vk::kMenu:
    case vk::kRMenu:
    case vk::kLWin:
    case 0x5C:  // VK_RWIN
    case 0xA4:  // VK_LMENU
      return true;
    default:
      return false;
  }
}

}  // namespace veltra::platform::win32
