#pragma once

#include <cstdint>
#include <set>

#include "platform/input_injector.h"

namespace veltra::input {

/// The worker's injector with a record of what the operator's input holds:
/// every button and key pressed through it and not released since. On Windows
/// a release acts on the one system-wide state, whoever pressed the key, and
/// a lone right-button release opens the context menu of the window under the
/// pointer. So a release reaches `inner` only for a button or key recorded as
/// held; any other release (the safety reset's sweep over everything the
/// operator could press, an operator's release whose press was never carried
/// out) sends nothing, and what the person at the machine holds stays held.
/// The start of a local pause lifts what is held (release_held). Wraps
/// `inner`, which must outlive it; same thread rules as the injector (the
/// worker's thread only).
class TrackedInjector final : public platform::InputInjector {
 public:
  explicit TrackedInjector(platform::InputInjector& inner) : inner_(inner) {}

  Expected<Rect> primary_screen() override { return inner_.primary_screen(); }
  Status move_to(int32_t x, int32_t y) override { return inner_.move_to(x, y); }
  Status button(platform::MouseButton button, bool down) override;
  Status scroll(platform::WheelAxis axis, int32_t steps) override {
    return inner_.scroll(axis, steps);
  }
  Status virtual_key(uint16_t code, bool down) override;
  Status character_key(char32_t ch, bool down) override;
  Status type_text(std::string_view utf8) override { return inner_.type_text(utf8); }

  /// Releases, one by one, the buttons and keys recorded as held, then lets
  /// the inner injector release whatever else it still holds.
  void release_held() override;

  /// Whether anything is recorded as held.
  bool holds_anything() const { return !buttons_.empty() || !keys_.empty() || !chars_.empty(); }

 private:
  template <typename T, typename Send>
  Status press_or_release(std::set<T>& held, const T& what, bool down, Send send);

  platform::InputInjector& inner_;
  // A press counts as held even when it failed: a release too many is
  // harmless, a key left down is not.
  std::set<platform::MouseButton> buttons_;
  std::set<uint16_t> keys_;
  std::set<char32_t> chars_;
};

}  // namespace veltra::input
