#pragma once

#include <functional>
#include <memory>

#include "common/expected.h"
#include "core/host_state.h"
#include "input/injection_worker.h"
#include "input/local_pause.h"
#include "platform/local_input.h"

namespace veltra::input {

/// The first half of handling one local event (the person at the machine
/// used mouse or keyboard) seen at `now`: while control is granted it pauses
/// remote input. True when it starts a new pause. Ignored (false) while
/// control is off. Lock-free and never waits: it may run inside the system's
/// input hooks. Any thread.
bool note_local_input(LocalPause& pause, const HostState& state, LocalPause::Clock::time_point now);

/// The second half, for a pause begun: queues one ReleaseHeld without waiting
/// (in a full queue it takes the newest event's place, unless that is a
/// safety reset), so the worker releases what the operator holds, and
/// nothing else; then writes "[input] in pausa: ...". May wait for the
/// output; never on the hook thread.
void on_pause_started(InjectionQueue& queue);

/// Both halves on the calling thread.
void on_local_input(LocalPause& pause, const HostState& state, InjectionQueue& queue,
                    LocalPause::Clock::time_point now);

/// Makes the watch (the platform's, or a fake in tests) with the note it
/// calls for each local event.
using LocalWatchFactory = std::function<Expected<std::unique_ptr<platform::LocalInputWatch>>(
    platform::LocalInputWatch::Note)>;

/// The watcher's whole life on the calling thread: makes the watch, whose
/// note records each local event into `pause` wherever it is seen
/// (note_local_input), and between waits reports the pauses begun
/// (on_pause_started, once for any number begun since the last wait) until
/// the watch breaks. So the pause holds even while this thread waits for its
/// output. When the watch cannot be had it writes "[input] rilevamento
/// dell'input locale non disponibile: {reason}" and returns: remote input
/// then never pauses.
void run_local_input_watch(LocalPause& pause, const HostState& state, InjectionQueue& queue,
                           const LocalWatchFactory& make);

/// Starts the watcher on a thread of its own (never joined), with the
/// platform's watch. Throws std::system_error when the thread cannot be made.
void start_local_input_watch(LocalPause& pause, const HostState& state,
                             std::shared_ptr<InjectionQueue> queue);

}  // namespace veltra::input
