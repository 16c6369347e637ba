#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/expected.h"

namespace veltra::platform {

/// Watches the machine's own mouse and keyboard: pointer moves, button
/// presses (wheel notches included) and key presses that came from the person
/// at the machine, not from input synthesised by this host (X11: events whose
/// source is the core XTEST devices; Windows: events flagged as injected,
/// which also leaves out other programs' synthetic input).
///
/// Thread rules: created, used and destroyed on one thread only, the
/// watcher's own. It never calls back into the caller, except through `note`
/// (below). Windows: the hooks run on a thread of the watch's own, which does
/// nothing but call `note` and run its message loop, so whatever the
/// watcher's thread does between two waits (a line written to a pipe nobody
/// reads, a lock) never keeps the machine's input waiting; Windows silently
/// removes a hook that does. X11: events are read inside wait_local().
class LocalInputWatch {
 public:
  enum class Wait { kLocal, kTimeout, kBroken };

  /// Told of each local event as it is seen, with the time it was seen, on
  /// the thread that sees it (Windows: the hook thread; X11: wait_local's
  /// caller). It must return at once: no waiting, no locks, no output.
  using Note = std::function<void(std::chrono::steady_clock::time_point)>;

  virtual ~LocalInputWatch() = default;

  /// Waits up to `timeout` for local input. kLocal as soon as some arrived
  /// (every event already pending is consumed with it; `note` has been told
  /// of it), kTimeout when none did, kBroken when the watch cannot go on (the
  /// display went away, the hook thread ended).
  virtual Wait wait_local(std::chrono::milliseconds timeout) = 0;

  /// The platform's watch, or the reason it cannot be had (X11: no display,
  /// no XInput 2.2; Windows: the hooks cannot be installed). `note` may be
  /// empty.
  static Expected<std::unique_ptr<LocalInputWatch>> Create(Note note = {});
};

}  // namespace veltra::platform
