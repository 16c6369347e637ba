#include "input/local_first.h"

#include <atomic>
#include <thread>

#include "core/diag.h"

namespace veltra::input {

bool note_local_input(LocalPause& pause, const HostState& state,
                      LocalPause::Clock::time_point now) {
  if (!state.control_enabled.load()) return false;
  return pause.local_event(now);
}

void on_pause_started(InjectionQueue& queue) {
  // Never waits. A full queue gives its newest event's place to the release;
  // the worker would drop that event anyway, since the pause has begun. A
  // safety reset keeps its place: it releases all the same, and revoked
  // consent needs it. Only what the operator holds is released: the person at
  // the machine may be holding a key or a button of their own (the very
  // press that started the pause). Queued before the line is written, which
  // may wait for whoever reads the output.
  (void)queue.push_or_replace_newest(InputEvent{ev::ReleaseHeld{}}, [](const InputEvent& newest) {
    return std::holds_alternative<ev::Reset>(newest);
  });
  diag::out("[input] in pausa: l'utente sta usando mouse o tastiera ({} ms)",
            kLocalPauseLength.count());
}

void on_local_input(LocalPause& pause, const HostState& state, InjectionQueue& queue,
                    LocalPause::Clock::time_point now) {
  if (note_local_input(pause, state, now)) on_pause_started(queue);
}

void run_local_input_watch(LocalPause& pause, const HostState& state, InjectionQueue& queue,
                           const LocalWatchFactory& make) {
  // Pauses begun, counted by the watch's note (perhaps on the hook thread);
  // outlives the watch.
  std::atomic<uint64_t> begun{0};
  auto watch = make([&pause, &state, &begun](LocalPause::Clock::time_point seen) {
    if (note_local_input(pause, state, seen)) begun.fetch_add(1);
  });
  if (!watch) {
    diag::err("[input] rilevamento dell'input locale non disponibile: {}", watch.error());
    return;
  }
  using platform::LocalInputWatch;
  uint64_t reported = 0;
  for (;;) {
    const LocalInputWatch::Wait wait = (*watch)->wait_local(std::chrono::seconds(1));
    // Pauses that began while this thread was busy elsewhere (a slow output)
    // are reported once: one release lets go of everything the operator held.
    if (const uint64_t now_begun = begun.load(); now_begun != reported) {
      reported = now_begun;
      on_pause_started(queue);
    }
    if (wait == LocalInputWatch::Wait::kBroken) {
      diag::err_line("[input] rilevamento dell'input locale interrotto");
      return;
    }
  }
}

void start_local_input_watch(LocalPause& pause, const HostState& state,
                             std::shared_ptr<InjectionQueue> queue) {
  std::thread([&pause, &state, queue = std::move(queue)] {
    run_local_input_watch(pause, state, *queue, [](platform::LocalInputWatch::Note note) {
      return platform::LocalInputWatch::Create(std::move(note));
    });
  }).detach();
}

}  // namespace veltra::input
