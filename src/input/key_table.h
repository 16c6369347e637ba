#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "common/expected.h"
#include "platform/input_injector.h"

namespace veltra::input {

struct VirtualKey {
  uint16_t code = 0;
  bool operator==(const VirtualKey&) const = default;
};

/// What a key name presses: a named key or the key of a character.
using KeyTarget = std::variant<VirtualKey, char32_t>;

/// The operator's key names (physical key codes of the Web platform, exact
/// case) → key. The table is the whole mapping: anything else is no key.
std::optional<KeyTarget> map_key(std::string_view name);

/// "l", "m", "r" → button; anything else → "bottone sconosciuto: " and the name.
Expected<platform::MouseButton> map_button(std::string_view name);

/// Named keys the safety reset releases, in order (then a-z and 0-9).
inline constexpr std::array<std::string_view, 19> kResetKeyNames = {
    "ShiftLeft", "ControlLeft", "AltLeft",   "AltRight",  "MetaLeft",  "Enter", "Backspace",
    "Tab",       "Escape",      "Delete",    "Space",     "Home",      "End",   "PageUp",
    "PageDown",  "ArrowUp",     "ArrowDown", "ArrowLeft", "ArrowRight"};

}  // namespace veltra::input
