#pragma once

#include <cstdint>
#include <optional>

namespace veltra::platform::win32 {

/// What a keyboard input carries for one key besides the up/down flag.
struct KeyStroke {
  uint16_t vk = 0;
  uint16_t scan = 0;      // set-1 make code, without the E0 prefix
  bool extended = false;  // KEYEVENTF_EXTENDEDKEY: the E0-prefixed key
  bool operator==(const KeyStroke&) const = default;
};

/// Scan code and extended flag of the named keys the operator can press (the
/// keys of a standard PC keyboard, whatever the layout), or nothing for
/// another virtual key.
std::optional<KeyStroke> named_key_stroke(uint16_t vk);

/// Virtual keys that change what other keys type.
bool is_modifier_key(uint16_t vk);

/// Alt and Windows keys: pressed and released with no other key between, they
/// open a menu.
bool opens_menu_alone(uint16_t vk);

}  // namespace veltra::platform::win32
