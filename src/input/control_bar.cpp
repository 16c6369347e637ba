/*
 * Decides which form of the bar is shown from two facts: the control switch in HostState and the
 * viewing_ flag kept here. Changes from the page and presses on the bar both end in apply(), under
 * mu_, so requests reach the indicator in the order of the state changes behind them.
 */
#include "input/control_bar.h"

#include "core/diag.h"
#include "input/injection.h"

namespace veltra::input {

platform::ControlIndicatorForms control_bar_texts() {
  return {{kViewingBarMessage, kViewingBarButton}, {kControlBarMessage, kControlBarButton}};
}

void ControlBar::attach(std::unique_ptr<platform::ControlIndicator> indicator, Wiring wiring) {
  indicator_ = std::move(indicator);
  wiring_ = std::move(wiring);
}

// Control wins over viewing. The coordinate space is read again on each call, which is how a shown
// bar follows a monitor change.
void ControlBar::apply(bool control) {
  if (control)
    indicator_->show(wiring_.state->coordinate_space.load(), platform::IndicatorForm::control);
  else if (viewing_)
    indicator_->show(wiring_.state->coordinate_space.load(), platform::IndicatorForm::viewing);
  else
    indicator_->hide();
}

void ControlBar::control_changed(bool enabled) {
  if (!indicator_) return;
  std::lock_guard lock(mu_);
  apply(enabled);
}

bool ControlBar::viewing_changed(bool viewing) {
  std::lock_guard lock(mu_);
  if (viewing_ == viewing) return false;
  viewing_ = viewing;
  // The flag is stored even without a bar; only the drawing depends on one.
  if (indicator_) apply(wiring_.state->control_enabled.load());
  return true;
}

void ControlBar::monitor_changed() {
  if (!indicator_) return;
  std::lock_guard lock(mu_);
  const bool control = wiring_.state->control_enabled.load();
  if (control || viewing_) apply(control);
}

void ControlBar::pressed(platform::IndicatorForm form) {
  if (!indicator_) return;
  const char* evento = nullptr;
  if (form == platform::IndicatorForm::control) {
    std::lock_guard lock(mu_);
    // exchange() tells whether this press did the switching: if control was already off, there is
    // no second reset and no event.
    if (!wiring_.state->control_enabled.exchange(false)) return;
    // The same order as a revocation by the page: the switch first, so events
    // still queued are dropped, then the Reset behind them.
    safety_reset(wiring_.queue);
    diag::out_line("[input] controllo remoto tolto dalla barra");
    apply(false);
    evento = kEventControlTaken;
  } else {
    std::lock_guard lock(mu_);
    // The press may have waited for mu_ while the form changed, so the state is checked again.
    if (!viewing_ || wiring_.state->control_enabled.load()) return;
    viewing_ = false;
    // No picture leaves the host from now on, whatever the page does next.
    wiring_.state->sharing_enabled->store(false);
    diag::out_line("[sessione] sessione terminata dalla barra");
    apply(false);
    evento = kEventSessionEnded;
  }
  // Called after mu_ is released, so a callback that enters this class again does not deadlock.
  if (wiring_.tell_page) wiring_.tell_page(evento);
}

}  // namespace veltra::input
