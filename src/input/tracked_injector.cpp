#include "input/tracked_injector.h"

#include <utility>

namespace veltra::input {

template <typename T, typename Send>
Status TrackedInjector::press_or_release(std::set<T>& held, const T& what, bool down, Send send) {
  if (down)
    held.insert(what);
  else if (held.erase(what) == 0)
    return {};  // not pressed through here: nothing of the operator's to release
  return send();
}

Status TrackedInjector::button(platform::MouseButton button, bool down) {
  return press_or_release(buttons_, button, down, [&] { return inner_.button(button, down); });
}

Status TrackedInjector::virtual_key(uint16_t code, bool down) {
  return press_or_release(keys_, code, down, [&] { return inner_.virtual_key(code, down); });
}

Status TrackedInjector::character_key(char32_t ch, bool down) {
  return press_or_release(chars_, ch, down, [&] { return inner_.character_key(ch, down); });
}

void TrackedInjector::release_held() {
  // Buttons first, as in the safety reset: a drag ends before its modifiers.
  for (auto button : std::exchange(buttons_, {})) (void)inner_.button(button, false);
  for (uint16_t code : std::exchange(keys_, {})) (void)inner_.virtual_key(code, false);
  for (char32_t ch : std::exchange(chars_, {})) (void)inner_.character_key(ch, false);
  inner_.release_held();
}

}  // namespace veltra::input
