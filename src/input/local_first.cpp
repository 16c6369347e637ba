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
  // A full queue gives its newest event's place to the Reset; the worker would
  // drop that event anyway, since the pause has begun.
  (void)queue.push_within(InputEvent{ev::Reset{}}, std::chrono::milliseconds(0));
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
