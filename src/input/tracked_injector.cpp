#include "input/tracked_injector.h"

#include <utility>

namespace veltra::input {
namespace {

template <typename T>
void note(std::set<T>& held, const T& what, bool down) {
  if (down)
    held.insert(what);
  else
    held.erase(what);
}

}  // namespace

Status TrackedInjector::button(platform::MouseButton button, bool down) {
  note(buttons_, button, down);
  return inner_.button(button, down);
}

Status TrackedInjector::virtual_key(uint16_t code, bool down) {
  note(keys_, code, down);
  return inner_.virtual_key(code, down);
}

Status TrackedInjector::character_key(char32_t ch, bool down) {
  note(chars_, ch, down);
  return inner_.character_key(ch, down);
}

void TrackedInjector::release_held() {
  // Buttons first, as in the safety reset: a drag ends before its modifiers.
  for (auto button : std::exchange(buttons_, {})) (void)inner_.button(button, false);
  for (uint16_t code : std::exchange(keys_, {})) (void)inner_.virtual_key(code, false);
  for (char32_t ch : std::exchange(chars_, {})) (void)inner_.character_key(ch, false);
  inner_.release_held();
}

}  // namespace veltra::input
