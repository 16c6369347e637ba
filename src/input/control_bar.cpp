#include "input/control_bar.h"

#include "core/diag.h"
#include "input/injection.h"

namespace veltra::input {

void ControlBar::attach(std::unique_ptr<platform::ControlIndicator> indicator, Wiring wiring) {
  indicator_ = std::move(indicator);
  wiring_ = std::move(wiring);
}

void ControlBar::control_changed(bool enabled) {
  if (!indicator_) return;
  if (enabled)
    indicator_->show(wiring_.state->coordinate_space.load());
  else
    indicator_->hide();
}

void ControlBar::monitor_changed() {
  if (indicator_ && wiring_.state->control_enabled.load())
    indicator_->show(wiring_.state->coordinate_space.load());
}

void ControlBar::pressed() {
  if (!indicator_ || !wiring_.state->control_enabled.exchange(false)) return;
  // The same order as a revocation by the page: the switch first, so events
  // still queued are dropped, then the Reset behind them.
  safety_reset(wiring_.queue);
  diag::out_line("[input] controllo remoto tolto dalla barra");
  indicator_->hide();
  if (wiring_.tell_page) wiring_.tell_page();
}

}  // namespace veltra::input
