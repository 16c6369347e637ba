#pragma once

#include <functional>
#include <memory>

#include "core/host_state.h"
#include "input/injection_worker.h"
#include "platform/control_indicator.h"

namespace veltra::input {

/// The bar's message and its button.
inline constexpr const char* kControlBarMessage = "L'operatore sta usando mouse e tastiera";
inline constexpr const char* kControlBarButton = "Togli il controllo";

/// Keeps the host's control bar (platform::ControlIndicator) in step with the
/// control switch: shown on the input coordinate space's monitor while control
/// is granted (the primary one until a monitor is chosen), hidden otherwise.
/// Its button takes control back at once, as the user's untick of the consent
/// box does (switch off, safety reset), and then tells the page, which unticks
/// its box as the user would.
///
/// Thread rules: attach() once on the UI thread before any other call;
/// control_changed() and monitor_changed() on the UI thread; pressed() runs on
/// the bar's thread. Without an attached bar every call does nothing.
class ControlBar {
 public:
  /// What the bar's button needs besides the bar itself.
  struct Wiring {
    HostState* state = nullptr;
    std::shared_ptr<InjectionQueue> queue;
    /// Tells the page that control was taken back with the bar. Any thread.
    std::function<void()> tell_page;
  };

  /// Takes the bar, made with kControlBarMessage and kControlBarButton and
  /// with pressed() as its button's action.
  void attach(std::unique_ptr<platform::ControlIndicator> indicator, Wiring wiring);

  /// The control switch was set (also to the value it had).
  void control_changed(bool enabled);
  /// The coordinate space may have moved to another monitor: a shown bar
  /// follows it.
  void monitor_changed();
  /// The bar's button: when control is still granted, switches it off, queues
  /// the safety reset, writes "[input] controllo remoto tolto dalla barra",
  /// hides the bar and tells the page. Nothing when control is already off.
  void pressed();

 private:
  std::unique_ptr<platform::ControlIndicator> indicator_;
  Wiring wiring_;
};

}  // namespace veltra::input
