#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/expected.h"

namespace veltra::platform {

/// One display monitor as the system reports it: position and size of its
/// current mode in physical desktop pixels (the primary monitor at 0,0).
struct MonitorInfo {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string name;  // friendly name; "Unknown Monitor {n}" or empty as the caller decides
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

/// Monitor enumeration. Each call lists afresh (nothing is cached). An object
/// may be used from one thread at a time; create one per thread that needs it.
class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  /// All monitors in the system's enumeration order, or the error text of the
  /// failing query (no partial list).
  virtual Expected<std::vector<MonitorInfo>> list() = 0;

  /// The implementation for this platform. Never null: a failure to reach the
  /// display shows up as an error of list().
  static std::unique_ptr<MonitorSource> Create();
};

}  // namespace veltra::platform
