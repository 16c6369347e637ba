#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/expected.h"
#include "common/rect.h"

namespace veltra::platform {

/// What the bar shows: while the operator only sees the screen, or while the
/// operator may also use mouse and keyboard.
enum class IndicatorForm { viewing, control };

/// What the bar says in one form, in UTF-8.
struct ControlIndicatorTexts {
  std::string message;
  std::string button;
};

/// The texts of both forms.
struct ControlIndicatorForms {
  ControlIndicatorTexts viewing;
  ControlIndicatorTexts control;
};

/// The host's own bar, shown while the operator sees the screen through the
/// host or may use mouse and keyboard, in the form that says which: a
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
/// injected are swallowed by a low-level mouse hook while over the bar. When
/// that hook cannot be installed, the bar cannot tell an injected click from
/// the user's: "[barra] gancio del mouse non installato, il pulsante della
/// barra ignora i clic: {reason}" goes to standard error (once, until the hook
/// is there again), and the button, greyed with its text still shown, ignores
/// every click; each later show() tries the hook again.
///
/// Windows draws the texts with the system's message font at the DPI of the
/// monitor the bar is on, and sizes the bar from the measured texts.
///
/// Thread rules: the bar owns a thread of its own, made by Create() and ended
/// by the destructor; the window lives and is drawn there. show() and hide()
/// may be called from any thread, also from `pressed`; they only hand the
/// request to the bar's thread and return at once (the last request wins).
/// `pressed` runs on a thread of the bar (X11: the bar's thread; Windows: a
/// second thread of its own, so that the thread owning the low-level mouse
/// hook, for which every mouse event of the desktop waits, never waits for the
/// action), once per click of the button, with the form that was on screen
/// when it was clicked; it must not destroy the bar.
class ControlIndicator {
 public:
  virtual ~ControlIndicator() = default;

  /// Shows the bar in `form` at the top edge of `monitor` (desktop pixels),
  /// horizontally centred; moves it there and switches its form when it is
  /// already shown. A rectangle without positive width and height means the
  /// primary monitor. Texts wider than the monitor wrap, never clipped.
  virtual void show(const Rect& monitor, IndicatorForm form) = 0;
  /// Hides the bar; nothing when it is hidden.
  virtual void hide() = 0;

  /// Makes the hidden bar and its thread, or the reason it cannot (X11: no
  /// display, no XInput 2.2; Windows: the window cannot be made).
  static Expected<std::unique_ptr<ControlIndicator>> Create(
      ControlIndicatorForms texts, std::function<void(IndicatorForm)> pressed);
};

}  // namespace veltra::platform
