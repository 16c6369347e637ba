/*
 * Runs on the worker thread and turns queued events into calls on the platform injector.
 * run_injection_worker prepares the injector and the coordinate space, then passes each event to
 * handle_event, which applies the control switch and the local pause before carry_out dispatches
 * on the event type. Resets and releases skip those two checks. Failures travel back as Status and
 * are logged in one place, so one bad event does not stop the loop.
 */
#include "input/injection_worker.h"

#include <algorithm>

#include "core/diag.h"
#include "input/coordinate_mapping.h"
#include "input/key_table.h"
#include "input/tracked_injector.h"

namespace veltra::input {
namespace {

using platform::InputInjector;
using platform::WheelAxis;

Status move(InputInjector& injector, const Rect& space, double x, double y) {
  const Pixel p = map_point(space, x, y);
  return injector.move_to(p.x, p.y);
}

Status press_button(InputInjector& injector, const std::string& name, bool down) {
  auto button = map_button(name);
  if (!button) return Status::failure(button.error());
  return injector.button(*button, down);
}

Status press_key(InputInjector& injector, const KeyTarget& key, bool down) {
  // A key target is either a virtual key code or a single character, and each has its own injector
  // call.
  if (const auto* named = std::get_if<VirtualKey>(&key))
    return injector.virtual_key(named->code, down);
  return injector.character_key(std::get<char32_t>(key), down);
}

// One overload for each event type: std::visit does not compile if a type in the variant has none.
// It holds references only and lives for a single carry_out call.
struct Executor {
  InputInjector& injector;
  const Rect& space;

  Status operator()(const ev::Move& e) const { return move(injector, space, e.x, e.y); }

  Status operator()(const ev::Down& e) const {
    // The pointer moves first, and a failed move returns before the press, so the button does not
    // go down at an old position.
    if (Status s = move(injector, space, e.x, e.y); !s) return s;
    return press_button(injector, e.b, true);
  }

  Status operator()(const ev::Up& e) const {
    // Both coordinates are needed for a move; with one or none the button is released where the
    // pointer is.
    if (e.x && e.y)
      if (Status s = move(injector, space, *e.x, *e.y); !s) return s;
    return press_button(injector, e.b, false);
  }

  Status operator()(const ev::Wheel& e) const {
    // Vertical before horizontal, and a zero axis makes no call. Steps are clamped rather than
    // refused: 25 becomes 10 and -25 becomes -10.
    if (e.dy != 0)
      if (Status s = injector.scroll(WheelAxis::kVertical, clamp_steps(e.dy)); !s) return s;
    if (e.dx != 0) return injector.scroll(WheelAxis::kHorizontal, clamp_steps(e.dx));
    return {};
  }

  Status operator()(const ev::Key& e) const {
    const auto key = map_key(e.key);
    if (!key) return Status::failure("tasto non mappato: " + e.key);
    return press_key(injector, *key, e.down);
  }

  Status operator()(const ev::Text& e) const {
    // The limit counts bytes, not characters: 129 characters of two bytes each make 258 and are
    // refused.
    if (e.s.size() > kTextLimitBytes) return Status::failure("testo troppo lungo");
    if (e.s.empty()) return {};
    if (e.s.find('\0') != std::string::npos)
      return Status::failure("il testo contiene un carattere NUL");
    return injector.type_text(e.s);
  }

  Status operator()(const ev::Reset&) const {
    release_everything(injector);
    return {};
  }

  Status operator()(const ev::ReleaseHeld&) const {
    injector.release_held();
    return {};
  }

  static int32_t clamp_steps(int32_t steps) {
    return std::clamp(steps, -kWheelStepLimit, kWheelStepLimit);
  }
};

}  // namespace

Status carry_out(const InputEvent& event, InputInjector& injector, const Rect& space) {
  return std::visit(Executor{injector, space}, event);
}

void release_everything(InputInjector& injector) {
  // Results are ignored throughout, so a release that fails does not keep the later ones from
  // being tried.
  for (auto button : {platform::MouseButton::kLeft, platform::MouseButton::kMiddle,
                      platform::MouseButton::kRight})
    (void)injector.button(button, false);
  for (std::string_view name : kResetKeyNames)
    if (auto key = map_key(name)) (void)press_key(injector, *key, false);
  for (char32_t c = U'a'; c <= U'z'; ++c) (void)injector.character_key(c, false);
  for (char32_t c = U'0'; c <= U'9'; ++c) (void)injector.character_key(c, false);
  // Last, to catch what the fixed lists above do not name.
  injector.release_held();
}

void handle_event(const InputEvent& event, InputInjector& injector, const HostState& state,
                  const LocalPause* pause) {
  // Handled before the control check because a revocation switches control off first and queues
  // the Reset afterwards; behind that check it would be dropped.
  if (std::holds_alternative<ev::Reset>(event)) {
    release_everything(injector);
    return;
  }
  if (std::holds_alternative<ev::ReleaseHeld>(event)) {
    injector.release_held();
    return;
  }
  // Read for each event as it leaves the queue, so events queued before control was switched off
  // are discarded too.
  if (!state.control_enabled.load()) return;
  if (pause && pause->paused(LocalPause::Clock::now())) return;
  // The space is loaded anew for each event, so a change of monitor applies from the next one on.
  const Status s = carry_out(event, injector, load(state.coordinate_space));
  if (!s) diag::err("[input] evento scartato {}: {}", render(event), s.error());
}

namespace {

// The injector and the primary screen it reports, or why the worker cannot run.
Expected<Rect> start_injector(const InjectorFactory& make,
                              std::unique_ptr<InputInjector>& injector) {
  using R = Expected<Rect>;
  auto made = make();
  if (!made) return R::failure(made.error());
  injector = std::move(*made);
  auto screen = injector->primary_screen();
  // A size that is not positive counts as a failure, as no pixel could be mapped onto it. An error
  // from primary_screen() itself passes through unchanged.
  if (screen && (screen->width <= 0 || screen->height <= 0))
    return R::failure("le dimensioni dello schermo non sono disponibili");
  return screen;
}

}  // namespace

void run_injection_worker(InjectionQueue& queue, HostState& state, const InjectorFactory& make,
                          const LocalPause* pause) {
  std::unique_ptr<InputInjector> injector;
  const auto screen = start_injector(make, injector);
  if (!screen) {
    diag::err("[input] main_display() fallita: {}", screen.error());
    injector.reset();
    queue.close();  // from now on senders learn that the worker is gone
    return;
  }
  // Set before the first pop, so no event is mapped onto a space the worker has not filled in.
  set_coordinate_space(state.coordinate_space, screen->left, screen->top, screen->width,
                       screen->height);
  // Wraps the injector by reference; declared after it, so it is destroyed first.
  TrackedInjector tracked(*injector);
  while (auto event = queue.pop()) handle_event(*event, tracked, state, pause);
}

}  // namespace veltra::input
