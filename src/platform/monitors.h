#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/expected.h"

namespace veltra::platform {

/// One display monitor as the system reports it: position and size of its
/// current mode in physical desktop pixels. Desktop coordinates put the primary
/// monitor's top-left corner at (0,0); monitors left of or above it have
/// negative positions.
struct MonitorInfo {
  /// The system's handle of the monitor (HMONITOR on Windows, the RandR monitor
  /// name atom on X11): identifies the monitor across calls while the display
  /// layout keeps it.
  uint64_t handle = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  /// Friendly name; "Unknown Monitor {n}" ({n} derived from the handle) when the
  /// system gives an empty one; empty when the name cannot be read at all.
  std::string name;
  /// The system's primary-monitor flag; false when it cannot be read.
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

/// Monitor enumeration. Each call asks the system afresh (nothing is cached).
/// An object may be used from one thread at a time; create one per thread
/// that needs it.
class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  /// All monitors in the system's enumeration order, or the error text of the
  /// failing query (no partial list).
  virtual Expected<std::vector<MonitorInfo>> list() = 0;
  /// The current description of the monitor with this handle (its display mode
  /// is read afresh), or an error text when it cannot be read or is gone.
  virtual Expected<MonitorInfo> describe(uint64_t handle) = 0;

  /// The implementation for this platform. Never null: a failure to reach the
  /// display shows up as an error of list() and describe().
  static std::unique_ptr<MonitorSource> Create();
};

}  // namespace veltra::platform
