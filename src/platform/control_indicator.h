#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/expected.h"
#include "common/rect.h"

namespace veltra::platform {

/// What the bar says, in UTF-8.
struct ControlIndicatorTexts {
  std::string message;
  std::string button;
};

/// The host's own bar, shown while the operator may use mouse and keyboard: a
/// small window without decorations, always above the other windows, at the top
/// edge of a monitor, with a message and one button. It never takes the
/// keyboard focus and cannot be moved, closed or hidden by the user's window
/// manager. Where the system allows it the bar is left out of screen captures
/// (Windows), so the operator's video does not show it.
///
/// Its button acts only on input from the person at the machine: a click
/// synthesised by this host (or, on Windows, by any program) never presses it.
/// X11: presses and releases whose source is one of the core XTEST devices
/// (where the host injects) are ignored. Windows: button messages flagged as
/// injected are swallowed by a low-level mouse hook while over the bar.
///
/// Thread rules: the bar owns a thread of its own, made by Create() and ended
/// by the destructor; the window lives and is drawn there. show() and hide()
/// may be called from any thread, also from `pressed`; they only hand the
/// request to the bar's thread and return at once (the last request wins).
/// `pressed` runs on the bar's thread, once per click of the button; it must
/// not destroy the bar.
class ControlIndicator {
 public:
  virtual ~ControlIndicator() = default;

  /// Shows the bar at the top edge of `monitor` (desktop pixels), horizontally
  /// centred; moves it there when it is already shown. A rectangle without
  /// positive width and height means the primary monitor.
  virtual void show(const Rect& monitor) = 0;
  /// Hides the bar; nothing when it is hidden.
  virtual void hide() = 0;

  /// Makes the hidden bar and its thread, or the reason it cannot (X11: no
  /// display, no XInput 2.2; Windows: the window cannot be made).
  static Expected<std::unique_ptr<ControlIndicator>> Create(ControlIndicatorTexts texts,
                                                            std::function<void()> pressed);
};

}  // namespace veltra::platform
