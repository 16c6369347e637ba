#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/expected.h"
#include "common/rect.h"

namespace veltra::platform {

enum class MouseButton { kLeft, kMiddle, kRight };
enum class WheelAxis { kVertical, kHorizontal };

/// Windows virtual-key codes: the names by which the injector is asked for
/// keys. Other platforms translate them to their own key symbols.
namespace vk {
inline constexpr uint16_t kBack = 0x08;
inline constexpr uint16_t kTab = 0x09;
inline constexpr uint16_t kReturn = 0x0D;
inline constexpr uint16_t kShift = 0x10;
inline constexpr uint16_t kControl = 0x11;
inline constexpr uint16_t kMenu = 0x12;
inline constexpr uint16_t kEscape = 0x1B;
inline constexpr uint16_t kSpace = 0x20;
inline constexpr uint16_t kPrior = 0x21;
inline constexpr uint16_t kNext = 0x22;
inline constexpr uint16_t kEnd = 0x23;
inline constexpr uint16_t kHome = 0x24;
inline constexpr uint16_t kLeft = 0x25;
inline constexpr uint16_t kUp = 0x26;
inline constexpr uint16_t kRight = 0x27;
inline constexpr uint16_t kDown = 0x28;
inline constexpr uint16_t kDelete = 0x2E;
inline constexpr uint16_t kLWin = 0x5B;
inline constexpr uint16_t kRMenu = 0xA5;
}  // namespace vk

/// Synthesises pointer and keyboard input. Created, used and destroyed on one
/// thread only (the injection worker). Every operation reports success or the
/// platform's own description of the failure. Destroying the injector releases
/// the connection to the input facility.
class InputInjector {
 public:
  virtual ~InputInjector() = default;

  /// The primary screen in physical desktop pixels (Windows: at 0,0 with the
  /// SM_CXSCREEN x SM_CYSCREEN size). Fails, or answers a zero size, when the
  /// display cannot be read.
  virtual Expected<Rect> primary_screen() = 0;

  /// Moves the pointer to an absolute position of the virtual desktop, in the
  /// same pixel space as primary_screen() and the monitor inventory.
  virtual Status move_to(int32_t x, int32_t y) = 0;

  /// Presses or releases a button where the pointer is. A release of a
  /// button that this injector did not press may send nothing (Windows, where
  /// a lone right-button release opens the context menu under the pointer).
  virtual Status button(MouseButton button, bool down) = 0;

  /// Turns the wheel by `steps` notches (not 0): vertical steps > 0 scroll down
  /// (towards the user), horizontal steps > 0 scroll right.
  virtual Status scroll(WheelAxis axis, int32_t steps) = 0;

  /// Presses or releases a named key given as a Windows virtual-key code. A
  /// release of a key that this injector did not press may send nothing
  /// (Windows, where key state is one for the whole system: such a release
  /// would lift a key the user holds, and a lone release of Alt or the
  /// Windows key opens a menu).
  virtual Status virtual_key(uint16_t code, bool down) = 0;

  /// Presses or releases the key that produces `ch` on the current keyboard
  /// layout, without adding modifiers; a character the layout cannot produce is
  /// still delivered (Windows: as a Unicode keyboard event). Releases follow
  /// the rule of virtual_key.
  virtual Status character_key(char32_t ch, bool down) = 0;

  /// Types UTF-8 text (valid, no NUL) as one batch, whatever the keyboard
  /// layout and whatever modifiers this injector holds.
  virtual Status type_text(std::string_view utf8) = 0;

  /// Releases every key and button that this injector pressed and has not
  /// released yet (the safety reset's last step, for keys outside its list).
  /// Failures are ignored.
  virtual void release_held() = 0;

  /// The platform's injector, or the reason it cannot be had (no display, no
  /// input-synthesis facility).
  static Expected<std::unique_ptr<InputInjector>> Create();
};

}  // namespace veltra::platform
