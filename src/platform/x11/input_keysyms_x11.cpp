/*
 * Translates characters and Windows virtual-key codes into X key symbols, by a switch and a table
 * scan that keep no state. The injector looks the results up in its keyboard map and falls back to
 * a spare keycode when the map has none.
 */
#include "platform/x11/input_keysyms_x11.h"

#include <array>

#include "platform/input_injector.h"

namespace veltra::platform::x11 {
namespace {

struct VirtualKeySymbols {
  uint16_t code;
  std::array<uint32_t, 2> keysyms;  // unused places hold kNoSymbol
};

// Order within an entry matters: the injector tries the symbols left to right and lends a spare
// keycode to the first.
constexpr VirtualKeySymbols kVirtualKeys[] = {
    {vk::kBack, {0xFF08}},
    {vk::kTab, {0xFF09}},
    {vk::kReturn, {0xFF0D}},
    {vk::kShift, {kShiftL}},
    {vk::kControl, {0xFFE3}},
    {vk::kMenu, {0xFFE9}},
    {vk::kEscape, {0xFF1B}},
    {vk::kSpace, {0x0020}},
    {vk::kPrior, {0xFF55}},
    {vk::kNext, {0xFF56}},
    {vk::kEnd, {0xFF57}},
    {vk::kHome, {0xFF50}},
    {vk::kLeft, {0xFF51}},
    {vk::kUp, {0xFF52}},
    {vk::kRight, {0xFF53}},
    {vk::kDown, {0xFF54}},
    {vk::kDelete, {0xFFFF}},
    {vk::kLWin, {0xFFEB}},
    // Right Alt: Alt_R, or ISO_Level3_Shift (AltGr) on layouts that use it so.
    {vk::kRMenu, {0xFFEA, 0xFE03}},
};

}  // namespace

uint32_t keysym_for_char(char32_t ch) {
  switch (ch) {
    case 0x08:
      return 0xFF08;  // BackSpace
    case 0x09:
      return 0xFF09;  // Tab
    case 0x0A:
    case 0x0D:
      return 0xFF0D;  // Return
    case 0x1B:
      return 0xFF1B;  // Escape
    case 0x7F:
      return 0xFFFF;  // Delete
    case 0x20AC:
      return 0x20AC;  // EuroSign
    default:
      break;
  }
  // Other characters, the controls 0x80 to 0x9F included, take the Unicode form: U+0416 gives
  // 0x01000416.
  if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  return 0x01000000u | static_cast<uint32_t>(ch);
}

std::span<const uint32_t> keysyms_for_virtual_key(uint16_t code) {
  for (const auto& entry : kVirtualKeys) {
    if (entry.code != code) continue;
    const size_t n = entry.keysyms[1] == kNoSymbol ? 1 : 2;
    // Points into the static table, so the span stays valid after the return.
    return std::span<const uint32_t>(entry.keysyms.data(), n);
  }
  return {};
}

}  // namespace veltra::platform::x11
