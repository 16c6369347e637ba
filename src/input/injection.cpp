/*
 * The sending side of the injection queue, and the start of the thread that empties it. Events are
 * pushed without waiting, and a full queue leads to a safety reset unless the event was a pointer
 * move. Resets use a push that may wait.
 */
#include "input/injection.h"

#include <thread>

#include "core/diag.h"

namespace veltra::input {

void queue_event(InjectionQueue& queue, InputEvent event) {
  // Must be read before the push, since the event is moved from there.
  const bool is_move = std::holds_alternative<ev::Move>(event);
  switch (queue.try_push(std::move(event))) {
    case InjectionQueue::Push::kDone:
      return;
    case InjectionQueue::Push::kClosed:
      diag::err_line("[input] thread di injection non disponibile");
      return;
    case InjectionQueue::Push::kFull:
      if (is_move) return;  // pointer moves are shed under overload
      diag::err_line("[input] coda piena: reset di sicurezza");
      safety_reset(queue);
      return;
  }
}

void queue_event(const std::shared_ptr<InjectionQueue>& sender, InputEvent event) {
  if (sender) queue_event(*sender, std::move(event));
}

void safety_reset(InjectionQueue& queue) {
  // Only kFull is reported: a closed queue has no worker left to run the Reset.
  if (queue.push_within(InputEvent{ev::Reset{}}, kResetWait) == InjectionQueue::Push::kFull) {
    diag::err(
        "[input] injection ferma da {} ms: il reset di sicurezza prende il posto "
        "dell'ultimo evento in coda",
        kResetWait.count());
  }
}

void safety_reset(const std::shared_ptr<InjectionQueue>& sender) {
  if (sender) safety_reset(*sender);
}

void start_injection_worker(std::shared_ptr<InjectionQueue> queue, HostState& state,
                            InjectorFactory make, const LocalPause* pause) {
  // The detached thread shares ownership of the queue but holds state by reference and pause by
  // pointer, so those two must outlive it.
  std::thread([queue = std::move(queue), &state, make = std::move(make), pause] {
    run_injection_worker(*queue, state, make, pause);
  }).detach();
}

void start_injection_worker(std::shared_ptr<InjectionQueue> queue, HostState& state,
                            const LocalPause* pause) {
  // The factory is called inside run_injection_worker, so the injector is created on the worker's
  // own thread.
  start_injection_worker(
      std::move(queue), state, [] { return platform::InputInjector::Create(); }, pause);
}

}  // namespace veltra::input
