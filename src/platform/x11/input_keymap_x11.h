#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace veltra::platform::x11 {

/// A copy of the server's core keyboard mapping: for each keycode from
/// `first`, `per_keycode` key symbols (column 0 unshifted, 1 shifted, ...).
class KeyboardMap {
 public:
  KeyboardMap() = default;
  KeyboardMap(uint8_t first, uint8_t per_keycode, std::vector<uint32_t> keysyms);

  struct Key {
    uint8_t keycode = 0;
    bool shifted = false;  // found in column 1: typed with Shift
  };
  /// A keycode that gives `keysym` in column 0 (preferred) or column 1.
  std::optional<Key> find(uint32_t keysym) const;
  /// Same for a character (its Latin-1/legacy symbol or its Unicode symbol).
  std::optional<Key> find_char(char32_t ch) const;

  /// Keycodes above 8 without any key symbol: free for temporary use.
  std::vector<uint8_t> empty_keycodes() const;
  bool is_empty(uint8_t keycode) const;
  /// Column 0 of a keycode (kNoSymbol when outside the map).
  uint32_t first_keysym(uint8_t keycode) const;
  /// Records that `keycode` now gives `keysym` unshifted and shifted
  /// (kNoSymbol: nothing at all), as the injector has told the server.
  void assign(uint8_t keycode, uint32_t keysym);
  /// The row of key symbols that assign() describes, for the server request.
  std::vector<uint32_t> row_for(uint32_t keysym) const;

  uint8_t per_keycode() const { return per_keycode_; }
  bool empty() const { return keysyms_.empty(); }

 private:
  uint32_t at(size_t row, size_t column) const;
  size_t rows() const { return per_keycode_ ? keysyms_.size() / per_keycode_ : 0; }

  uint8_t first_ = 0;
  uint8_t per_keycode_ = 0;
  std::vector<uint32_t> keysyms_;
};

/// Spare keycodes lent to characters (or keys) that the layout lacks. A slot
/// keeps its character until it is needed for another one, so repeated
/// characters cost no mapping change; a slot is given a new character only
/// kReuseDelay after its last key event, so that clients have looked up that
/// event with the old mapping first.
class SpareKeycodes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kReuseDelay = std::chrono::milliseconds(100);

  /// Brings the slots in line with the server's mapping: slots that still hold
  /// what we put there stay; empty keycodes become free slots; slots that
  /// someone else remapped are forgotten.
  void reconcile(const KeyboardMap& map);

  /// The keycode lent to `keysym`, if any.
  std::optional<uint8_t> find(uint32_t keysym) const;

  struct Claim {
    uint8_t keycode = 0;
    bool remap = false;            // the server must be told the new symbol
    Clock::time_point not_before;  // when that change may be made
  };
  /// A keycode for `keysym`: the one it already has, a free one, or the least
  /// recently used one that `busy` does not hold. Nothing when all are busy.
  std::optional<Claim> claim(uint32_t keysym, const std::function<bool(uint8_t)>& busy);

  void used(uint8_t keycode, Clock::time_point when);

  /// Keycodes that hold a symbol of ours (to be emptied again at the end), and
  /// the latest key event on any of them.
  std::vector<uint8_t> lent() const;
  Clock::time_point last_use() const;

 private:
  struct Slot {
    uint8_t keycode = 0;
    uint32_t keysym = 0;  // 0: free
    Clock::time_point last_used{};
  };
  std::vector<Slot> slots_;
};

}  // namespace veltra::platform::x11
