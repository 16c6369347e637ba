#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/expected.h"

namespace veltra::platform {

enum class MouseButton { kLeft, kMiddle, kRight };

struct ScreenSize {
  int32_t width = 0;
  int32_t height = 0;
};

/// Synthesises pointer and keyboard input. Created and used only on the
/// injection worker thread. Keys are named by Windows virtual-key codes (the
/// worker's key table is the contract); other platforms map them.
class InputInjector {
 public:
  virtual ~InputInjector() = default;
  /// Size of the primary screen in physical pixels.
  virtual Expected<ScreenSize> primary_screen_size() = 0;
  /// Moves the pointer to an absolute desktop position (physical pixels).
  virtual Status move_to(int32_t x, int32_t y) = 0;
  virtual Status button(MouseButton button, bool down) = 0;
  /// Wheel notches: dy > 0 scrolls down, dx > 0 scrolls right.
  virtual Status wheel(int32_t dx, int32_t dy) = 0;
  virtual Status key(uint16_t virtual_key, bool down) = 0;
  /// Types UTF-8 text as one batch, whatever the keyboard layout.
  virtual Status text(std::string_view utf8) = 0;

  /// Fails with an error text when the platform's input facility is unavailable.
  static Expected<std::unique_ptr<InputInjector>> Create();
};

}  // namespace veltra::platform
