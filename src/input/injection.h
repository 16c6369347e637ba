#pragma once

#include <memory>

#include "host/host_state.h"
#include "input/input_event.h"

namespace veltra::input {

/// Hands a decoded event to the injection queue without waiting (full-queue
/// rules: moves are shed, anything else triggers a safety reset). UI thread.
void queue_event(InjectionQueue& queue, InputEvent event);

/// Queues a Reset, waiting for a free place; dropped silently when the worker
/// is gone. UI thread.
void safety_reset(InjectionQueue& queue);

/// Starts the injection worker on a thread of its own (never joined). Throws
/// std::system_error when the thread cannot be created.
void start_injection_worker(std::shared_ptr<InjectionQueue> queue, HostState& state);

}  // namespace veltra::input
