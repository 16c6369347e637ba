#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "core/host_state.h"
#include "input/injection_worker.h"
#include "platform/control_indicator.h"

namespace veltra::input {

/// The bar's message and its button while the operator has control.
inline constexpr const char* kControlBarMessage = "L'operatore sta usando mouse e tastiera";
inline constexpr const char* kControlBarButton = "Togli il controllo";
/// The bar's message and its button while the operator sees the screen the
/// host captures (the button is the page's own stop button).
inline constexpr const char* kViewingBarMessage = "L'operatore vede il tuo schermo";
inline constexpr const char* kViewingBarButton = "Termina sessione";

/// The events the bar's button sends the page (`{"evento": …}`).
inline constexpr const char* kEventControlTaken = "controllo-tolto";
inline constexpr const char* kEventSessionEnded = "sessione-terminata";

/// The texts of both forms of the bar.
platform::ControlIndicatorForms control_bar_texts();

/// Keeps the host's bar (platform::ControlIndicator) in step with the control
/// switch and with the operator's view of the host's capture, on the input
/// coordinate space's monitor (the primary one until a monitor is chosen):
/// control granted, the control form; else, while the operator sees the screen
/// the host captures, the viewing form; else hidden.
///
/// The control form's button takes control back at once, as the user's untick
/// of the consent box does (switch off, safety reset), and then tells the page,
/// which unticks its box as the user would. The viewing form's button switches
/// the host's sharing off at once and tells the page, which ends the session as
/// its stop button does.
///
/// Thread rules: attach() once on the UI thread before any other call;
/// control_changed(), viewing_changed() and monitor_changed() on the UI thread;
/// pressed() runs on the bar's thread. Without an attached bar every call does
/// nothing but remember the viewing state.
class ControlBar {
 public:
  /// What the bar's button needs besides the bar itself.
  struct Wiring {
    HostState* state = nullptr;
    std::shared_ptr<InjectionQueue> queue;
    /// Sends the page `{"evento": evento}`: kEventControlTaken or
    /// kEventSessionEnded. Any thread.
    std::function<void(const char* evento)> tell_page;
  };

  /// Takes the bar, made with control_bar_texts() and with pressed() as its
  /// button's action.
  void attach(std::unique_ptr<platform::ControlIndicator> indicator, Wiring wiring);

  /// The control switch was set to `enabled` (also to the value it had).
  void control_changed(bool enabled);
  /// The operator started or stopped seeing the screen the host captures.
  /// True when that changed what was known (also without an attached bar);
  /// the bar is asked for nothing otherwise.
  bool viewing_changed(bool viewing);
  /// The coordinate space may have moved to another monitor: a shown bar
  /// follows it.
  void monitor_changed();
  /// The bar's button, pressed in `form`.
  /// Control form: when control is still granted, switches it off, queues the
  /// safety reset, writes "[input] controllo remoto tolto dalla barra", shows
  /// the viewing form or hides the bar, and tells the page kEventControlTaken.
  /// Viewing form: when the operator still sees the screen and control is not
  /// granted, ends the viewing, switches sharing off, writes "[sessione]
  /// sessione terminata dalla barra", hides the bar and tells the page
  /// kEventSessionEnded. Otherwise nothing: the bar changed form meanwhile.
  void pressed(platform::IndicatorForm form);

 private:
  // Shows the form for `control` and the viewing state, or hides; mu_ held.
  void apply(bool control);

  std::unique_ptr<platform::ControlIndicator> indicator_;
  Wiring wiring_;
  std::mutex mu_;  // orders the requests to the bar with the state they follow
  bool viewing_ = false;
};

}  // namespace veltra::input
