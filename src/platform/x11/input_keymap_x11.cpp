/*
 * Finds the keycode that types a symbol in a local copy of the keyboard mapping, and lends
 * keycodes without symbols to symbols the mapping lacks. reconcile() fills the slots from a map,
 * so claim() has nothing to lend before it has run; used() stamps a slot so that a later claim
 * knows how long to wait. Nothing here talks to the server: the caller sends each change and
 * mirrors it with assign().
 */
#include "platform/x11/input_keymap_x11.h"

#include <algorithm>

#include "platform/x11/input_keysyms_x11.h"

namespace veltra::platform::x11 {

KeyboardMap::KeyboardMap(uint8_t first, uint8_t per_keycode, std::vector<uint32_t> keysyms)
    : first_(first), per_keycode_(per_keycode), keysyms_(std::move(keysyms)) {
  // Only whole rows are kept, so 10 symbols at 4 per keycode become 8; zero per keycode must not
  // reach the division.
  if (per_keycode_ == 0)
    keysyms_.clear();
  else
    keysyms_.resize(keysyms_.size() / per_keycode_ * per_keycode_);
}

uint32_t KeyboardMap::at(size_t row, size_t column) const {
  if (row >= rows() || column >= per_keycode_) return kNoSymbol;
  return keysyms_[row * per_keycode_ + column];
}

std::optional<KeyboardMap::Key> KeyboardMap::find(uint32_t keysym) const {
  if (keysym == kNoSymbol) return std::nullopt;
  // Columns form the outer loop so that an unshifted key in a late row wins over a shifted one in
  // an earlier row.
  for (size_t column = 0; column < 2; ++column)
    for (size_t row = 0; row < rows(); ++row)
      if (at(row, column) == keysym) return Key{static_cast<uint8_t>(first_ + row), column == 1};
  return std::nullopt;
}

std::optional<KeyboardMap::Key> KeyboardMap::find_char(char32_t ch) const {
  if (auto key = find(keysym_for_char(ch))) return key;
  // Matters for the euro sign: 0x20AC is tried first, then its Unicode form 0x010020AC.
  if (ch > 0xFF) return find(0x01000000u | static_cast<uint32_t>(ch));
  return std::nullopt;
}

bool KeyboardMap::is_empty(uint8_t keycode) const {
  // A keycode outside the map counts as not empty, which makes reconcile() drop a free slot there.
  if (keycode < first_ || static_cast<size_t>(keycode - first_) >= rows()) return false;
  for (size_t column = 0; column < per_keycode_; ++column)
    if (at(keycode - first_, column) != kNoSymbol) return false;
  return true;
}

std::vector<uint8_t> KeyboardMap::empty_keycodes() const {
  std::vector<uint8_t> out;
  for (size_t row = 0; row < rows(); ++row) {
    const size_t keycode = first_ + row;
    if (keycode > 8 && keycode <= 255 && is_empty(static_cast<uint8_t>(keycode)))
      out.push_back(static_cast<uint8_t>(keycode));
  }
  return out;
}

uint32_t KeyboardMap::first_keysym(uint8_t keycode) const {
  return keycode < first_ ? kNoSymbol : at(keycode - first_, 0);
}

std::vector<uint32_t> KeyboardMap::row_for(uint32_t keysym) const {
  // At least two columns, so that row[1] exists even in a one-column map; assign() copies back
  // only per_keycode_ of them.
  std::vector<uint32_t> row(std::max<size_t>(per_keycode_, 2), kNoSymbol);
  row[0] = row[1] = keysym;
  return row;
}

void KeyboardMap::assign(uint8_t keycode, uint32_t keysym) {
  if (keycode < first_ || static_cast<size_t>(keycode - first_) >= rows()) return;
  const std::vector<uint32_t> row = row_for(keysym);
  std::copy_n(row.begin(), per_keycode_, keysyms_.begin() + (keycode - first_) * per_keycode_);
}

void SpareKeycodes::reconcile(const KeyboardMap& map) {
  std::erase_if(slots_, [&](const Slot& s) {
    return s.keysym == kNoSymbol ? !map.is_empty(s.keycode)
                                 : map.first_keysym(s.keycode) != s.keysym;
  });
  for (uint8_t keycode : map.empty_keycodes()) {
    const bool known = std::any_of(slots_.begin(), slots_.end(),
                                   [&](const Slot& s) { return s.keycode == keycode; });
    if (!known) slots_.push_back(Slot{keycode, kNoSymbol, {}});
  }
}

std::optional<uint8_t> SpareKeycodes::find(uint32_t keysym) const {
  for (const Slot& s : slots_)
    if (s.keysym == keysym && keysym != kNoSymbol) return s.keycode;
  return std::nullopt;
}

std::optional<SpareKeycodes::Claim> SpareKeycodes::claim(uint32_t keysym,
                                                         const std::function<bool(uint8_t)>& busy) {
  // A symbol that already has a slot gets it back without asking `busy`, so a batch can repeat a
  // character.
  if (auto keycode = find(keysym)) return Claim{*keycode, false, {}};
  Slot* chosen = nullptr;
  for (Slot& s : slots_) {
    if (busy(s.keycode)) continue;
    if (s.keysym == kNoSymbol) {
      chosen = &s;
      break;
    }
    if (!chosen || s.last_used < chosen->last_used) chosen = &s;
  }
  if (!chosen) return std::nullopt;
  // A slot last used at 500 ms may change from 600 ms on; a free slot gets the clock's epoch,
  // hence no wait.
  const Clock::time_point not_before =
      chosen->keysym == kNoSymbol ? Clock::time_point{} : chosen->last_used + kReuseDelay;
  // The slot counts as lent from here on, before the server knows, so the caller has to carry out
  // the remap.
  chosen->keysym = keysym;
  return Claim{chosen->keycode, true, not_before};
}

void SpareKeycodes::used(uint8_t keycode, Clock::time_point when) {
  for (Slot& s : slots_)
    if (s.keycode == keycode) s.last_used = when;
}

std::vector<uint8_t> SpareKeycodes::lent() const {
  std::vector<uint8_t> out;
  for (const Slot& s : slots_)
    if (s.keysym != kNoSymbol) out.push_back(s.keycode);
  return out;
}

SpareKeycodes::Clock::time_point SpareKeycodes::last_use() const {
  Clock::time_point latest{};
  for (const Slot& s : slots_) latest = std::max(latest, s.last_used);
  return latest;
}

}  // namespace veltra::platform::x11
