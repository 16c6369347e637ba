#pragma once

#include <cstdint>
#include <span>

namespace veltra::platform::x11 {

inline constexpr uint32_t kNoSymbol = 0;
inline constexpr uint32_t kShiftL = 0xFFE1;
inline constexpr uint32_t kShiftR = 0xFFE2;

/// The key symbol that types `ch`: Latin-1 characters are their own symbol,
/// line breaks, tab, backspace, escape and delete their function keys, other
/// characters the Unicode symbol 0x01000000 + code point (the euro sign keeps
/// its historic symbol, which layouts use).
uint32_t keysym_for_char(char32_t ch);

/// The key symbols that can stand for a Windows virtual-key code, best first;
/// empty when the code is not one the injector knows.
std::span<const uint32_t> keysyms_for_virtual_key(uint16_t code);

}  // namespace veltra::platform::x11
