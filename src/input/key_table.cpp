/*
 * Translates the key and button names of operator events into what the injector presses. A key
 * name is looked up in a fixed table first, then tried as a prefix followed by one character; an
 * unknown key yields nothing, while an unknown button yields an error.
 */
#include "input/key_table.h"

#include <string>
#include <utility>

#include "common/utf8.h"

namespace veltra::input {
namespace {

namespace vk = platform::vk;

// Left and right Shift share a code, as do Control and Meta, so a record kept by code, as in
// TrackedInjector, sees each pair as one held key.
constexpr std::pair<std::string_view, uint16_t> kNamedKeys[] = {
    {"Enter", vk::kReturn},
    {"NumpadEnter", vk::kReturn},
    {"Backspace", vk::kBack},
    {"Tab", vk::kTab},
    {"Escape", vk::kEscape},
    {"Delete", vk::kDelete},
    {"Space", vk::kSpace},
    {"Home", vk::kHome},
    {"End", vk::kEnd},
    {"PageUp", vk::kPrior},
    {"PageDown", vk::kNext},
    {"ArrowUp", vk::kUp},
    {"ArrowDown", vk::kDown},
    {"ArrowLeft", vk::kLeft},
    {"ArrowRight", vk::kRight},
    {"ShiftLeft", vk::kShift},
    {"ShiftRight", vk::kShift},
    {"ControlLeft", vk::kControl},
    {"ControlRight", vk::kControl},
    {"AltLeft", vk::kMenu},
    {"AltRight", vk::kRMenu},
    {"MetaLeft", vk::kLWin},
    {"MetaRight", vk::kLWin},
};

// The single character after `prefix`, or nothing.
std::optional<char32_t> single_character_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const auto chars = utf8::decode(name.substr(prefix.size()));
  // Counts code points, not bytes; a bare "Key" (none left) and "KeyAB" (two) both give nothing.
  if (!chars || chars->size() != 1) return std::nullopt;
  return chars->front();
}

}  // namespace

std::optional<KeyTarget> map_key(std::string_view name) {
  for (const auto& [key_name, code] : kNamedKeys)
    if (name == key_name) return VirtualKey{code};
  if (auto c = single_character_after(name, "Key")) {
    // Letters become lower case: for "KeyQ", 'Q' - 'A' is 16, and 16 past 'a' is 'q'.
    if (*c >= U'A' && *c <= U'Z') *c = *c - U'A' + U'a';
    return *c;
  }
  if (auto c = single_character_after(name, "Digit")) return *c;
  return std::nullopt;
}

Expected<platform::MouseButton> map_button(std::string_view name) {
  if (name == "l") return platform::MouseButton::kLeft;
  if (name == "m") return platform::MouseButton::kMiddle;
  if (name == "r") return platform::MouseButton::kRight;
  return Expected<platform::MouseButton>::failure("bottone sconosciuto: " + std::string(name));
}

}  // namespace veltra::input
