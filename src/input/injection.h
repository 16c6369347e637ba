#pragma once

#include <chrono>
#include <memory>

#include "core/host_state.h"
#include "input/injection_worker.h"
#include "input/input_event.h"

namespace veltra::input {

/// Longest wait of a safety reset for a free place in the queue.
inline constexpr std::chrono::milliseconds kResetWait{1000};

/// Hands a decoded event to the injection queue without waiting. When the
/// queue is full a Move is shed silently; any other event is dropped with
/// "[input] coda piena: reset di sicurezza" and a safety reset (which may wait
/// up to kResetWait).
/// When the worker is gone: "[input] thread di injection non disponibile".
/// An absent queue (set-up not run) drops the event. UI thread.
void queue_event(const std::shared_ptr<InjectionQueue>& sender, InputEvent event);
void queue_event(InjectionQueue& queue, InputEvent event);

/// Queues a Reset, waiting up to kResetWait for a free place. A worker stuck
/// for that long (in a platform call) cannot freeze the UI thread: the Reset
/// then takes the place of the newest queued event, so it still runs once the
/// worker moves again, and "[input] injection ferma da 1000 ms: ..." says so.
/// Does nothing when the worker is gone or the queue absent. UI thread.
void safety_reset(const std::shared_ptr<InjectionQueue>& sender);
void safety_reset(InjectionQueue& queue);

/// Starts the injection worker on a thread of its own (never joined), with the
/// platform's injector or the one `make` gives; with `pause`, operator events
/// are dropped while it runs (it must outlive the worker). Throws
/// std::system_error when the thread cannot be created.
void start_injection_worker(std::shared_ptr<InjectionQueue> queue, HostState& state,
                            const LocalPause* pause = nullptr);
void start_injection_worker(std::shared_ptr<InjectionQueue> queue, HostState& state,
                            InjectorFactory make, const LocalPause* pause = nullptr);

}  // namespace veltra::input
