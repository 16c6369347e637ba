#pragma once

#include <chrono>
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
/// watcher's own (Windows: its hooks belong to the creating thread, whose
/// message loop wait_local() runs). It never calls back into the caller.
class LocalInputWatch {
 public:
  enum class Wait { kLocal, kTimeout, kBroken };

  virtual ~LocalInputWatch() = default;

  /// Waits up to `timeout` for local input. kLocal as soon as some arrived
  /// (every event already pending is consumed with it), kTimeout when none
  /// did, kBroken when the watch cannot go on (the display went away).
  virtual Wait wait_local(std::chrono::milliseconds timeout) = 0;

  /// The platform's watch, or the reason it cannot be had (X11: no display,
  /// no XInput 2.2; Windows: the hooks cannot be installed).
  static Expected<std::unique_ptr<LocalInputWatch>> Create();
};

}  // namespace veltra::platform
