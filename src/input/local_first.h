#pragma once

#include <functional>
#include <memory>

#include "common/expected.h"
#include "core/host_state.h"
#include "input/injection_worker.h"
#include "input/local_pause.h"
#include "platform/local_input.h"

namespace veltra::input {

/// One local event (the person at the machine used mouse or keyboard) seen at
/// `now`. While control is granted it pauses remote input; when it starts a
/// pause it writes "[input] in pausa: ..." and queues one ReleaseHeld without
/// waiting (in a full queue it takes the newest event's place), so the worker
/// releases what the operator holds once per pause, and nothing else. Ignored while control is off.
/// The watcher's thread.
void on_local_input(LocalPause& pause, const HostState& state, InjectionQueue& queue,
                    LocalPause::Clock::time_point now);

/// Makes the watch (the platform's, or a fake in tests).
using LocalWatchFactory = std::function<Expected<std::unique_ptr<platform::LocalInputWatch>>()>;

/// The watcher's whole life on the calling thread: makes the watch and
/// reports every local event to on_local_input until the watch breaks. When
/// the watch cannot be had it writes "[input] rilevamento dell'input locale
/// non disponibile: {reason}" and returns: remote input then never pauses.
void run_local_input_watch(LocalPause& pause, const HostState& state, InjectionQueue& queue,
                           const LocalWatchFactory& make);

/// Starts the watcher on a thread of its own (never joined), with the
/// platform's watch. Throws std::system_error when the thread cannot be made.
void start_local_input_watch(LocalPause& pause, const HostState& state,
                             std::shared_ptr<InjectionQueue> queue);

}  // namespace veltra::input
