#include "input/local_first.h"

#include <thread>

#include "core/diag.h"

namespace veltra::input {

void on_local_input(LocalPause& pause, const HostState& state, InjectionQueue& queue,
                    LocalPause::Clock::time_point now) {
  if (!state.control_enabled.load()) return;
  if (!pause.local_event(now)) return;
  diag::out("[input] in pausa: l'utente sta usando mouse o tastiera ({} ms)",
            kLocalPauseLength.count());
  // Never waits: this thread may be the one that runs the system's input hooks.
  // A full queue gives its newest event's place to the release; the worker
  // would drop that event anyway, since the pause has begun. A safety reset
  // keeps its place: it releases all the same, and revoked consent needs it.
  // Only what the operator holds is released: the person at the machine may
  // be holding a key or a button of their own (the very press that started
  // the pause).
  (void)queue.push_or_replace_newest(InputEvent{ev::ReleaseHeld{}}, [](const InputEvent& newest) {
    return std::holds_alternative<ev::Reset>(newest);
  });
}

void run_local_input_watch(LocalPause& pause, const HostState& state, InjectionQueue& queue,
                           const LocalWatchFactory& make) {
  auto watch = make();
  if (!watch) {
    diag::err("[input] rilevamento dell'input locale non disponibile: {}", watch.error());
    return;
  }
  using platform::LocalInputWatch;
  for (;;) {
    switch ((*watch)->wait_local(std::chrono::seconds(1))) {
      case LocalInputWatch::Wait::kLocal:
        on_local_input(pause, state, queue, LocalPause::Clock::now());
        break;
      case LocalInputWatch::Wait::kTimeout:
        break;
      case LocalInputWatch::Wait::kBroken:
        diag::err_line("[input] rilevamento dell'input locale interrotto");
        return;
    }
  }
}

void start_local_input_watch(LocalPause& pause, const HostState& state,
                             std::shared_ptr<InjectionQueue> queue) {
  std::thread([&pause, &state, queue = std::move(queue)] {
    run_local_input_watch(pause, state, *queue, [] { return platform::LocalInputWatch::Create(); });
  }).detach();
}

}  // namespace veltra::input
