#pragma once

#include <functional>
#include <memory>

#include "common/bounded_queue.h"
#include "common/expected.h"
#include "core/host_state.h"
#include "input/input_event.h"
#include "input/local_pause.h"
#include "platform/input_injector.h"

namespace veltra {

/// Operator events on their way from the commands to the injection worker.
using InjectionQueue = BoundedQueue<InputEvent>;

}  // namespace veltra

namespace veltra::input {

inline constexpr size_t kTextLimitBytes = 256;
inline constexpr int32_t kWheelStepLimit = 10;

/// Makes the worker's injector (the platform's, or a fake in tests).
using InjectorFactory = std::function<Expected<std::unique_ptr<platform::InputInjector>>()>;

/// Carries out one event onto `space`, step by step, stopping at the first
/// failure, whose reason it returns. Ignores the control switch.
Status carry_out(const InputEvent& event, platform::InputInjector& injector, const Rect& space);

/// The safety reset: releases the mouse buttons, the named keys of the reset
/// list, a-z and 0-9, then whatever else the injector still holds. Never fails.
/// Through the worker's TrackedInjector only what the operator's input holds
/// is released; a key or button the user holds stays down.
void release_everything(platform::InputInjector& injector);

/// One event as the worker takes it from the queue: Reset always runs, and so
/// does ReleaseHeld (the injector's release_held: only what the operator's
/// input holds); any other event is discarded while control is off or while `pause` (when
/// given) says the local user comes first, otherwise carried out, and a
/// failure is logged as "[input] evento scartato {event}: {reason}".
void handle_event(const InputEvent& event, platform::InputInjector& injector,
                  const HostState& state, const LocalPause* pause = nullptr);

/// The worker's whole life on the calling thread: makes the injector, points
/// the coordinate space at the primary screen, then handles events, through a
/// TrackedInjector that records what they hold, until the queue is closed and
/// drained. When the screen cannot be read it logs
/// "[input] main_display() fallita: {reason}", closes the queue and returns.
void run_injection_worker(InjectionQueue& queue, HostState& state, const InjectorFactory& make,
                          const LocalPause* pause = nullptr);

}  // namespace veltra::input
